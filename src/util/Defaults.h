// Addresses of the organisation's online resources. Fixed when the program is
// built; only the update address can be redirected, for tests and demos.
#pragma once

#include <QString>

// Plain-text file holding the version number of the latest release.
inline constexpr char REMOTE_UPDATE_URL[] = "https://downloads.kestova.example/mireth/latest-version.txt";
// Software download page, with the fragment of this application's entry.
inline constexpr char DOWNLOAD_PAGE[] = "https://www.kestova.example/software/#mireth";
// The user manual (PDF).
inline constexpr char MANUAL_PAGE[] = "https://downloads.kestova.example/mireth/Kestova-Mireth-Manual.pdf";

// Environment variable that replaces REMOTE_UPDATE_URL when set.
inline constexpr char UPDATE_URL_VARIABLE[] = "MIRETH_UPDATE_URL";

// The address the update check fetches: MIRETH_UPDATE_URL whenever it is set,
// even empty (an empty address fails the check instead of reaching the real
// server), otherwise REMOTE_UPDATE_URL.
QString updateUrl();
