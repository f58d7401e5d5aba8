/*
 * Calls the three filter entry points and DllMain directly and checks which requests they refuse
 * before anything runs. Each helper builds a complete request, zeroes one 32-bit field when given
 * its offset, makes the call, and reports the result together with whether the call reached the
 * host. The helpers share one signature, so the table test can drive them all and a row needs only
 * an offset and the outcome wanted. The information and load helpers read the kernel trace for
 * this, the save helper the host's own timeline.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "filter/exports.h"
#include "host/bytes.h"
#include "host/host_records.h"
#include "host/result.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/read_support.h"
#include "tests/support/save_host.h"

namespace {

using ExportsTest = KernelTest;

// A 2 x 2 24-bit top-left file that every export would handle in full.
const Bytes kFile = tgaFile(tgaHeader(2, 2, 2, 24, 0x20), patternBytes(12, 5));
constexpr const char* kName = "mem:exports.tga";

// The context is only 32 bits wide and carries the address of the caller's counter, so that
// counter must live at an address that fits in 32 bits.
int32_t TGA_CALL countRow(uint32_t context, void*, const uint8_t*, uint32_t, int32_t, int32_t, uint32_t) {
    ++*reinterpret_cast<int32_t*>(static_cast<uintptr_t>(context));
    return 1;
}

// Runs fltInfo on kFile with `emptied` zeroed (none when -1): the result,
// and whether any kernel service was called.
int32_t infoWith(int64_t emptied, bool* calledAny) {
    OpenMemoryFile file(kFile);
    uint8_t fileInfo[FileInfo::size] = {};
    uint8_t request[InfoRequest::size];
    kernelInitInfoRequest(request, file.handle(), fileInfo);
    // Offset 0 would be a field too, so a negative number marks the untouched request and the
    // parameter has to be signed.
    if (emptied >= 0) put32le(request + emptied, 0);
    // Cleared only now, after the file is open and the request is built, so that calls made by the
    // setup cannot pass for calls of fltInfo.
    kernelClearTrace();
    kernelSetTracing(true);
    const int32_t result = fltInfo(request);
    kernelSetTracing(false);
    *calledAny = kernelTraceSize() != 0;
    return result;
}

// The load counterpart of infoWith. A row handed to the callback counts as a call too, since the
// callback itself leaves no kernel trace entry here.
int32_t loadWith(int64_t emptied, bool* calledAny) {
    kernelPutMemoryFile(kName, kFile.data(), static_cast<uint32_t>(kFile.size()));
    uint8_t* bitmap = kernelCreateBitmap(2, 2, 24);
    int32_t rows = 0;
    uint8_t request[LoadRequest::size];
    kernelInitLoadRequest(request, kName, bitmap, countRow, 0, 4096, 0, 2,
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&rows)));
    if (emptied >= 0) put32le(request + emptied, 0);
    kernelClearTrace();
    kernelSetTracing(true);
    const int32_t result = fltLoad(request);
    kernelSetTracing(false);
    *calledAny = kernelTraceSize() != 0 || rows != 0;
    kernelDestroyBitmap(bitmap);
    return result;
}

// The save counterpart, with no tracing of its own: an empty timeline means the export called
// nothing on the host.
int32_t saveWith(int64_t emptied, bool* calledAny) {
    SaveHost host(2, 2, 24);
    host.fillRows(6, 3, 9);
    host.initRequest(kName, 24, TGA_PLAIN);
    if (emptied >= 0) put32le(host.request() + emptied, 0);
    const int32_t result = host.saveRequest();
    *calledAny = !host.timeline().empty();
    return result;
}

}  // namespace

TEST_F(ExportsTest, NullRequestIsRefusedWithoutAnyServiceCall) {
    kernelSetTracing(true);
    EXPECT_EQ(fltInfo(nullptr), RESULT_NULL_REQUEST);
    EXPECT_EQ(fltLoad(nullptr), RESULT_NULL_REQUEST);
    EXPECT_EQ(fltSave(nullptr), RESULT_NULL_REQUEST);
    EXPECT_EQ(kernelTraceSize(), 0u);
}

// Every record or callback a call would follow is checked before anything
// runs; the file name keeps the results of its own.
TEST_F(ExportsTest, NullFieldsAreRefusedBeforeAnyCall) {
    struct FieldCase {
        const char* name;
        std::function<int32_t(int64_t, bool*)> run;
        int64_t emptied;  // -1: the whole request, for the result when no field is null
        int32_t want;
        bool callsSomething;
    };
    // The three complete rows are the controls: they show that the same request succeeds with no
    // field emptied, and that calledAny does turn true, so a refusal in another row is due to its
    // emptied field.
    const FieldCase cases[] = {
        {"information query, complete", infoWith, -1, RESULT_OK, true},
        {"information query without FileInfo", infoWith, InfoRequest::fileInfo, RESULT_NULL_REQUEST, false},
        {"load, complete", loadWith, -1, RESULT_OK, true},
        {"load without bitmap", loadWith, LoadRequest::bitmap, RESULT_NULL_REQUEST, false},
        {"load without row callback", loadWith, LoadRequest::rowCallback, RESULT_NULL_REQUEST, false},
        {"load without file name", loadWith, LoadRequest::fileName, RESULT_NO_FILE_NAME, false},
        {"save, complete", saveWith, -1, RESULT_OK, true},
        {"save without bitmap", saveWith, SaveRequest::bitmap, RESULT_NULL_REQUEST, false},
        {"save without prepare", saveWith, SaveRequest::prepare, RESULT_NULL_REQUEST, false},
        {"save without getRow", saveWith, SaveRequest::getRow, RESULT_NULL_REQUEST, false},
        {"save without finish", saveWith, SaveRequest::finish, RESULT_NULL_REQUEST, false},
        // The name goes to hostOpen as it is, which the kernel refuses.
        {"save without file name", saveWith, SaveRequest::fileName, RESULT_CREATE_FAILED, true},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool calledAny = false;
        const int32_t result = c.run(c.emptied, &calledAny);
        EXPECT_EQ(result, c.want) << "have " << result << ", want " << c.want;
        EXPECT_EQ(calledAny, c.callsSomething);
    }
}

// Windows passes 0 to 3 for process and thread attach and detach; the larger values lie outside
// those. An answer of 0 to a process attach would make the library fail to load.
TEST_F(ExportsTest, DllMainAnswersOneForEveryReason) {
    for (uint32_t reason : {0u, 1u, 2u, 3u, 4u, 99u, 0xFFFFFFFFu})
        EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1) << "reason " << reason;
}
