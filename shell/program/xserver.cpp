#include "shell/standin_entry.h"

int main(int argc, char** argv)
{
    return RunServerProgram(argc, argv);
}
