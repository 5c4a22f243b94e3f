// Program entry of the server.
#include <cstdio>

int main()
{
    std::printf("Obrantis: the server's start-up is not built yet.\n");
    return 0;
}
