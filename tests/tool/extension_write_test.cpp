// What encode does to the filter's file before the rename: the header's
// attribute bits set to the alpha it holds, then the extension area and
// footer, pointed at by the footer where the file is within the footer's
// 32-bit reach, and past it none, the alpha then told by those bits alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "tool/tga/tga_descriptor_write.h"
#include "tool/tga/tga_extension_write.h"

namespace {

constexpr uint64_t kFooterReach = uint64_t(1) << 32;
constexpr uint64_t kAreaAndFooter = 495 + 26;

struct Case {
    const char* name;
    uint64_t size;        // the file as the filter wrote it (sparse past its header)
    uint8_t depth;
    bool alpha;
    bool appended;        // extension area and footer added
    uint8_t descriptor;   // the header's descriptor afterwards
};

const Case kCases[] = {
    {"small, alpha", 18 + 16, 32, true, true, 0x08},
    {"small, 16-bit alpha", 18 + 8, 16, true, true, 0x01},
    {"small, no alpha", 18 + 12, 24, false, true, 0x00},
    {"just within the footer's reach", kFooterReach - kAreaAndFooter, 32, true, true, 0x08},
    {"past 4 GiB, 32-bit alpha", kFooterReach + 18, 32, true, false, 0x08},
    {"past 4 GiB, 16-bit alpha", kFooterReach + 18, 16, true, false, 0x01},
    {"past 4 GiB, no alpha", kFooterReach + 18, 24, false, false, 0x00},
};

TEST(ExtensionWrite, FooterWithinReachElseHeaderBits) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("out.tga");
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            char header[18] = {};
            header[2] = 2;
            header[16] = static_cast<char>(c.depth);
            header[17] = 0x20;  // top first, no attribute bits
            f.write(header, sizeof header);
        }
#if defined(_WIN32)
        // Files there are not sparse: gigabytes would be written out.
        if (c.size > (uint64_t(1) << 20)) continue;
#endif
        std::error_code ec;
        std::filesystem::resize_file(path, c.size, ec);
        if (ec) GTEST_SKIP() << "no sparse file of " << c.size << " bytes here: " << ec.message();

        std::string error, note;
        ASSERT_TRUE(setDescriptor(path, attributeBitsFor(c.depth, c.alpha), true, &error)) << error;
        ASSERT_TRUE(appendTgaExtension(path, c.alpha, &error, &note)) << error;
        const uint64_t size = std::filesystem::file_size(path);
        EXPECT_EQ(size, c.appended ? c.size + kAreaAndFooter : c.size);
        EXPECT_EQ(note.empty(), c.appended) << note;

        {
            std::ifstream f(path, std::ios::binary);
            char descriptor = 0;
            f.seekg(17);
            f.get(descriptor);
            EXPECT_EQ(static_cast<uint8_t>(descriptor), 0x20 | c.descriptor);
            if (c.appended) {
                char footer[26] = {};
                f.seekg(static_cast<std::streamoff>(size - 26));
                f.read(footer, sizeof footer);
                const uint32_t offset = uint8_t(footer[0]) | uint8_t(footer[1]) << 8 |
                                        uint8_t(footer[2]) << 16 | uint32_t(uint8_t(footer[3])) << 24;
                EXPECT_EQ(offset, c.size);
                EXPECT_EQ(std::string(footer + 8, 16), "TRUEVISION-XFILE");
            }
        }
        std::filesystem::remove(path);
    }
}

}  // namespace
