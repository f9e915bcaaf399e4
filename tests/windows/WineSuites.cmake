# The portable suites whose Windows executables run under Wine: the
# instrument link and the engine against the simulator in-process over
# Winsock, files and profiles with the Windows code pages and paths, the
# instrument lock, the run history on SQLite, and the campaign's parts.
# The others stay Linux-only: the suites in MIRETH_POSIX_ONLY_TESTS drive
# pseudo-terminals and POSIX signals, so do the whole-campaign suites (the
# in-process simulator's pseudo-terminal), tst_filefunctions expects Linux's
# UTF-8 and XDG folders, and the widget suites test nothing that differs on
# Windows beyond what the window's run under Wine shows.
set(MIRETH_WINE_SUITES
  tst_device tst_textform tst_systemerror tst_engine_sim
  tst_profileencoding tst_profilesettings tst_settingsrecord
  tst_runjournal tst_instrumentlock
  tst_historystore tst_historyfiles
  tst_campaignparts)
