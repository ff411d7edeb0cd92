// kivcli: the console program.
#include <cstdio>

int main(int argc, char **argv)
{
    std::printf("kivcli\n");
    return 0;
}
