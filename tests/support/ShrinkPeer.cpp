// A careless peer of the shared spectra file for the race tests: as fast as it can, it empties the file at
// a path and gives it its size back, for a number of seconds, then prints how many times it did both.
// Everyone who reads or writes the file meanwhile must live through it.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/prctl.h>
#include <unistd.h>

int main (int argc, char* argv[])
{
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: amberbow_shrink_peer FILE BYTES SECONDS\n");
        return 2;
    }
    const char* path = argv[1];
    const auto size = (off_t) std::atoll (argv[2]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (std::atoi (argv[3]));

    long cycles = 0;
    while (std::chrono::steady_clock::now() < end)
        for (int i = 0; i < 64; ++i)
            // by path, not on a descriptor: a file the instance put in place of the old one is hit too
            if (::truncate (path, 0) == 0 && ::truncate (path, size) == 0)
                ++cycles;
    std::printf ("%ld\n", cycles);
    return 0;
}
