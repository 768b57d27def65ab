// What the program sets up on the application object before its main window: its names, the
// picture memory budget and its style. The benchmarks set up theirs the same way.
#pragma once

void setUpApplication();
