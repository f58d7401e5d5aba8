/*
 * Drives the host file services against real files in a temporary directory and checks what lands
 * on disk through an independent std::ifstream. The fixture picks a path but creates no file
 * there, so each test starts without one and makes what it needs. Writes go through one handle
 * that is closed before diskBytes() or a second open looks at the file, since buffered data need
 * not be on disk earlier. The last test takes another way in: it hands sample file names to
 * fltLoad and gathers the delivered rows through a callback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "filter/exports.h"
#include "host/host_records.h"
#include "host/result.h"
#include "kernel/kernel.h"
#include "samplegen/sample_set.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/temp_dir.h"

// Files of the operating system, as opposed to the kernel's memory files:
// on Windows every byte has to pass the C runtime untranslated.

namespace {

class OsFilesTest : public KernelTest {
protected:
    // The base set-up runs first. A failed ASSERT here makes GoogleTest skip the test body, so no
    // test works on a path without a directory.
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_FALSE(dir_.path().empty()) << "no temporary directory";
        path_ = dir_.file("data.bin");
    }

    // Reads past the services under test, so a fault that cancels out between hostWrite and
    // hostRead still shows. A file that cannot be opened gives an empty result, not an error.
    Bytes diskBytes() const {
        std::ifstream in(path_, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    TempDir dir_;
    std::string path_;
};

// Creates the file when absent and empties it when present. The truncation test leaves out the
// last flag to show the difference.
constexpr uint32_t kSaveFlags = HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE;

TEST_F(OsFilesTest, EveryByteValueReachesTheDiskAndComesBackUnchanged) {
    Bytes all(256);
    for (uint32_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
    // Line ends and the old end-of-file mark, where a text-mode runtime
    // would add, drop or stop.
    const Bytes tail = {'\n', '\r', '\n', 0x1A, '\r'};
    all.insert(all.end(), tail.begin(), tail.end());
    const uint32_t size = static_cast<uint32_t>(all.size());

    HostHandle file = hostOpen(path_.c_str(), kSaveFlags, HOST_PERMIT_WRITE);
    ASSERT_NE(file, HOST_INVALID_HANDLE);
    EXPECT_EQ(hostWrite(file, all.data(), size), size);
    hostClose(file);
    EXPECT_EQ(hexBytes(diskBytes()), hexBytes(all));

    file = hostOpen(path_.c_str(), HOST_OPEN_READ_ONLY, HOST_PERMIT_READ);
    ASSERT_NE(file, HOST_INVALID_HANDLE);
    // The request is 8 bytes longer than the file's 261, so a runtime that added bytes would
    // return a larger count. The read must stop at 261, and the next one must give 0.
    Bytes back(size + 8, 0xEE);
    EXPECT_EQ(hostRead(file, back.data(), size + 8), size);
    back.resize(size);
    EXPECT_EQ(hexBytes(back), hexBytes(all));
    EXPECT_EQ(hostRead(file, back.data(), 1), 0u);

    // Positions count bytes, not translated characters.
    EXPECT_EQ(hostSeek(file, 10, HOST_SEEK_START), 10);
    // A relative seek: 10 + 3 = 13. Byte i of the file holds the value i, so the following read
    // must give 13.
    EXPECT_EQ(hostSeek(file, 3, HOST_SEEK_CURRENT), 13);
    uint8_t one = 0;
    EXPECT_EQ(hostRead(file, &one, 1), 1u);
    EXPECT_EQ(one, 13);
    hostClose(file);
}

TEST_F(OsFilesTest, TruncateEmptiesAnExistingFileAndItsAbsenceKeepsTheRest) {
    const Bytes longer = patternBytes(64, 7);
    const Bytes shorter = {1, 2, 3};

    HostHandle file = hostOpen(path_.c_str(), kSaveFlags, HOST_PERMIT_WRITE);
    ASSERT_NE(file, HOST_INVALID_HANDLE);
    ASSERT_EQ(hostWrite(file, longer.data(), 64), 64u);
    hostClose(file);

    // Without the truncate flag, three bytes are overwritten at the start and the other 61 of the
    // old 64 stay.
    file = hostOpen(path_.c_str(), HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE, HOST_PERMIT_WRITE);
    ASSERT_NE(file, HOST_INVALID_HANDLE);
    ASSERT_EQ(hostWrite(file, shorter.data(), 3), 3u);
    hostClose(file);
    Bytes want = longer;
    std::copy(shorter.begin(), shorter.end(), want.begin());
    EXPECT_EQ(hexBytes(diskBytes()), hexBytes(want));

    file = hostOpen(path_.c_str(), kSaveFlags, HOST_PERMIT_WRITE);
    ASSERT_NE(file, HOST_INVALID_HANDLE);
    ASSERT_EQ(hostWrite(file, shorter.data(), 3), 3u);
    hostClose(file);
    EXPECT_EQ(hexBytes(diskBytes()), hexBytes(shorter));
}

// The fixture has not created path_, so the first open meets a missing file. The directory needs
// its own check because POSIX open() accepts a directory for reading.
TEST_F(OsFilesTest, MissingFileAndDirectoryDoNotOpenForReading) {
    EXPECT_EQ(hostOpen(path_.c_str(), HOST_OPEN_READ_ONLY, HOST_PERMIT_READ), HOST_INVALID_HANDLE);
    const std::string dir = dir_.path().string();
    EXPECT_EQ(hostOpen(dir.c_str(), HOST_OPEN_READ_ONLY, HOST_PERMIT_READ), HOST_INVALID_HANDLE);
}

struct DiskLoad {
    Bytes rows;
    uint32_t rowBytes;
    int32_t calls;
};

// The context is the address of the test's DiskLoad, passed through the request as an integer.
// Rows are appended in order of arrival, with the length taken from rowBytes, which the test must
// set beforehand.
int32_t TGA_CALL collectRow(uint32_t context, void*, const uint8_t* row, uint32_t, int32_t,
                            int32_t, uint32_t) {
    auto* load = reinterpret_cast<DiskLoad*>(static_cast<uintptr_t>(context));
    load->rows.insert(load->rows.end(), row, row + load->rowBytes);
    ++load->calls;
    return 1;
}

// The bundled samples, opened by the filter from disk rather than memory.
TEST_F(OsFilesTest, BundledSamplesLoadFromDisk) {
    for (const Sample& s : makeSampleSet()) {
        SCOPED_TRACE(s.name);
        const std::string name = std::string(TGA_SOURCE_DIR) + "/samples/" + s.name;
        const int32_t depth = s.pixelBytes == 1 ? 8 : static_cast<int32_t>(s.pixelBytes * 8);
        uint8_t* bitmap = kernelCreateBitmap(static_cast<int32_t>(s.width),
                                             static_cast<int32_t>(s.height), depth);
        ASSERT_NE(bitmap, nullptr);
        DiskLoad load{{}, s.width * s.pixelBytes, 0};
        uint8_t request[LoadRequest::size];
        kernelInitLoadRequest(request, name.c_str(), bitmap, collectRow, 0, 4096, 0,
                              static_cast<int32_t>(s.height),
                              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&load)));
        EXPECT_EQ(fltLoad(request), RESULT_OK);
        EXPECT_EQ(load.calls, static_cast<int32_t>(s.height));
        // collectRow just appends, so this holds only if the rows also arrive in the generator's
        // order.
        EXPECT_TRUE(load.rows == s.rows) << "rows differ from the generator's";
        kernelDestroyBitmap(bitmap);
    }
}

}  // namespace
