// Program entry.
#include <cstdio>

int main(int, char**) {
  std::printf("Corvid runner\n");
  return 0;
}
