// Stand-in for the updater library: loading it runs this initialiser, nothing else.
extern "C" {
int g_korvaneStubLoads = 0;
}

namespace {
struct LoadCounter {
  LoadCounter() { ++g_korvaneStubLoads; }
} g_counter;
}  // namespace
