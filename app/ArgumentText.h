// The program's argument text: everything on its command line after its own name.
#pragma once

#include <QString>

// The arguments joined with single blanks, as one path; file-name bytes are kept exactly.
QString argumentText(int argc, const char *const *argv);
