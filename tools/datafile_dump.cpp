#include <cstdio>
int main() { std::puts("datafile-dump"); return 0; }
