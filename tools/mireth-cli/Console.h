// The terminal side of mireth-cli: data lines on standard output, messages,
// prompts and the progress line on standard error. Safe to call from the
// measurement thread and the main thread at once; a message never tears the
// progress line, which is redrawn below it. Also what the tool asks of the
// system's console or terminal, Windows and POSIX side by side.
#pragma once

#include <QString>

#include <mutex>

class Console
{
public:
    static Console &instance();

    // Whether the progress line is drawn: standard error is a terminal and
    // the user did not ask for quiet output.
    void setProgressEnabled(bool enabled);
    bool progressEnabled() const;
    void setQuiet(bool quiet);
    bool quiet() const;

    // One line on standard output, flushed at once. False when it could not
    // be written (the reader has gone).
    [[nodiscard]] bool data(const QString &line);

    void error(const QString &text);        // always shown
    void information(const QString &text);  // left out when quiet
    // A question for the user; always shown, even when quiet.
    void prompt(const QString &text);

    // Replaces the progress line; ignored when progress is off.
    void progress(const QString &line);
    // Ends the progress line so that what follows starts on a fresh line.
    void finishProgress();

    // The standard streams' descriptors.
    static constexpr int kStandardInput = 0;
    static constexpr int kStandardOutput = 1;
    static constexpr int kStandardError = 2;

    // Whether `fd` is a terminal (on Windows a console).
    static bool isTerminal(int fd);
    // Columns of the terminal or console window of `fd`; 0 when unknown.
    static int terminalWidth(int fd);
    // At start: keeps closed standard streams from being reused by files
    // opened later, makes writes to a reader that has gone fail instead of
    // ending the process, and has a Windows console show UTF-8 text.
    static void prepareStandardStreams();

private:
    Console() = default;
    void writeError(const QString &text);
    void clearProgressLocked();
    void drawProgressLocked();

    mutable std::mutex m_mutex;
    bool m_progress_enabled = false;
    bool m_quiet = false;
    QString m_progress;     // the line currently shown
    int m_shown_width = 0;  // characters to blank when it is replaced
};
