// The phases of analysis levels 1 to 9 that the pipeline already calls but
// that are not built yet. Each leaves the procedure as it is, so a higher
// level gives the text of level 0 until its phases arrive; the work that
// builds a phase takes its body out of this file.
#include "engine/Proc.h"

void Proc::inferTypes() {}
