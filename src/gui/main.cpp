/*
 * Passes the arguments to gui::main, whose result becomes the exit code.
 */
#include "gui/Gui.h"

int main(int argc, char *argv[])
{
    return gui::main(argc, argv);
}
