#pragma once

// Where the fields of the TGA 2.0 footer and extension area sit, for the
// reader and the writer alike.

#include <cstdint>

namespace tga_extension {

// The footer: the last 26 bytes of the file.
constexpr uint32_t kFooterBytes = 26;
constexpr uint32_t kFooterExtensionOffset = 0;
constexpr uint32_t kFooterDeveloperOffset = 4;
constexpr uint32_t kFooterSignature = 8;
// "TRUEVISION-XFILE." and its terminating zero byte.
constexpr char kSignature[18] = {'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O',
                                 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', '\0'};

// The extension area.
constexpr uint32_t kExtensionBytes = 495;
// The size field that a widely used 3D program writes in front of a whole
// 495-byte area, attributes type included: read as the area it is.
constexpr uint32_t kMiscountedExtensionBytes = 494;
constexpr uint32_t kExtensionSize = 0;
constexpr uint32_t kAuthorName = 2;
constexpr uint32_t kNameBytes = 41;  // author name, job name, software ID
constexpr uint32_t kComments = 43;
constexpr uint32_t kCommentLineBytes = 81;
constexpr uint32_t kStamp = 367;
constexpr uint32_t kJobName = 379;
constexpr uint32_t kJobTime = 420;
constexpr uint32_t kSoftwareId = 426;
constexpr uint32_t kSoftwareVersion = 467;  // times 100, then a letter
constexpr uint32_t kKeyColor = 470;
constexpr uint32_t kAspect = 474;
constexpr uint32_t kGamma = 478;
constexpr uint32_t kColorCorrectionOffset = 482;
constexpr uint32_t kPostageStampOffset = 486;
constexpr uint32_t kScanLineOffset = 490;
constexpr uint32_t kAttributesType = 494;

// Attributes types.
constexpr uint8_t kNoAlpha = 0;
constexpr uint8_t kAlpha = 3;
constexpr uint8_t kPremultipliedAlpha = 4;

}  // namespace tga_extension
