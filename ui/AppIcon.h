#pragma once

#include <QString>

// The name of the desktop entry (packaging/vexal-capture.desktop) without ".desktop": a
// desktop matches the windows to it by this name, and shows its icon in the task bar.
inline constexpr char DesktopEntryName[] = "vexal-capture";

// Gives every window of the program its icon (title bar, task bar, Alt+Tab) and tells
// the desktop which entry the windows belong to. The icon is built into the program,
// so a build run from the source tree has it as well as an installed one.
void SetApplicationIcon();
