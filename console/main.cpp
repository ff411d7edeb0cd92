// kivcli: the console program.
#include "console/ConsoleApp.h"

int main(int argc, char **argv)
{
    return consoleMain(argc, argv);
}
