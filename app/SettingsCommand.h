#pragma once

#include "StartOptions.h"

#include <string>

// --set KEY=VALUE and --show-settings: what the settings and filter dialogs set, for a
// site without a desktop. The folder ("" for the working folder) holds vexal.ini and
// vexal-extra.ini. Returns the program's exit code: 0, 1 when a program runs in the
// folder or a file cannot be read or written, 2 for a bad key or value.
int RunSettingsCommand(const TStartOptions& options, const std::string& folder);
