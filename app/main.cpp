// Program entry: turns the command line into one workflow and its exit status.
#include <cstdio>

int main(int, char**) {
  std::puts("quarlo 1.0.0");
  return 0;
}
