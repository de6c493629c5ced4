#include "app/startup.h"

// Corvane takes no arguments: the environment and the data root are the
// whole configuration.
int main() { return corvane::app::Run(); }
