// Arbitrary pixels at every depth, plain and run-length, saved through
// fltSave and loaded back through fltLoad: the file byte for byte as the
// reference writes it (packet choice included), and the same pixels and
// palette back.

#include "fuzz/harness.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint16_t loadBuffer = in.u16();
    const SaveImage image = saveImage(in);

    const char* name = "mem:fuzz-round-trip.tga";
    kernelRemoveMemoryFile(name);
    const Held before = held();
    const SaveObserved saved = runSave(name, image);
    checkReleased(before, "fltSave");
    checkCleanRoundTrip(name, image, saved, loadBuffer);
    kernelRemoveMemoryFile(name);
    return 0;
}
