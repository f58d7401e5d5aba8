#include "tool/formats/image_format.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

struct Named {
    const char* name;
    ImageFormat format;
};

// Extensions and --format names share one table: each is a name of its own.
constexpr Named kNames[] = {
    {"tga", ImageFormat::tga},  {"tpic", ImageFormat::tga}, {"icb", ImageFormat::tga},
    {"vda", ImageFormat::tga},  {"vst", ImageFormat::tga},  {"png", ImageFormat::png},
    {"jpg", ImageFormat::jpeg}, {"jpeg", ImageFormat::jpeg}, {"bmp", ImageFormat::bmp},
    {"gif", ImageFormat::gif},  {"tif", ImageFormat::tiff}, {"tiff", ImageFormat::tiff},
    {"pam", ImageFormat::pam},  {"ppm", ImageFormat::ppm},
    {"pgm", ImageFormat::pgm},  {"pnm", ImageFormat::pnm},
};

bool lookUp(std::string_view word, ImageFormat* format) {
    std::string lower(word);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Named& n : kNames) {
        if (lower == n.name) {
            *format = n.format;
            return true;
        }
    }
    return false;
}

bool isSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

bool formatFromExtension(std::string_view path, ImageFormat* format) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return false;
    return lookUp(path.substr(dot + 1), format);
}

bool formatFromName(std::string_view name, ImageFormat* format) {
    return lookUp(name, format);
}

bool formatFromBytes(const uint8_t* head, size_t size, ImageFormat* format) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size >= 8 && std::memcmp(head, png, 8) == 0) {
        *format = ImageFormat::png;
    } else if (size >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) {
        *format = ImageFormat::jpeg;
    } else if (size >= 6 && std::memcmp(head, "GIF8", 4) == 0 && (head[4] == '7' || head[4] == '9') &&
               head[5] == 'a') {
        *format = ImageFormat::gif;
    } else if (size >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0)) {
        *format = ImageFormat::tiff;
    } else if (size >= 2 && head[0] == 'B' && head[1] == 'M') {
        *format = ImageFormat::bmp;
    } else if (size >= 3 && head[0] == 'P' && head[1] == '7' && isSpace(head[2])) {
        *format = ImageFormat::pam;
    } else if (size >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' && isSpace(head[2])) {
        *format = ImageFormat::pnm;
    } else {
        return false;
    }
    return true;
}

const char* formatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::tga: return "tga";
        case ImageFormat::png: return "png";
        case ImageFormat::jpeg: return "jpeg";
        case ImageFormat::bmp: return "bmp";
        case ImageFormat::gif: return "gif";
        case ImageFormat::tiff: return "tiff";
        case ImageFormat::pam: return "pam";
        case ImageFormat::ppm: return "ppm";
        case ImageFormat::pgm: return "pgm";
        case ImageFormat::pnm: break;
    }
    return "pnm";
}

const char* formatTitle(ImageFormat format) {
    switch (format) {
        case ImageFormat::tga: return "TGA";
        case ImageFormat::png: return "PNG";
        case ImageFormat::jpeg: return "JPEG";
        case ImageFormat::bmp: return "BMP";
        case ImageFormat::gif: return "GIF";
        case ImageFormat::tiff: return "TIFF";
        case ImageFormat::pam: return "PAM";
        case ImageFormat::ppm: return "PPM";
        case ImageFormat::pgm: return "PGM";
        case ImageFormat::pnm: break;
    }
    return "PNM";
}

bool formatIsReadable(ImageFormat format) {
    switch (format) {
        case ImageFormat::tga: return false;
#if defined(TGA_HAVE_PNG)
        case ImageFormat::png: return true;
#endif
#if defined(TGA_HAVE_JPEG)
        case ImageFormat::jpeg: return true;
#endif
#if defined(TGA_HAVE_GIF)
        case ImageFormat::gif: return true;
#endif
#if defined(TGA_HAVE_TIFF)
        case ImageFormat::tiff: return true;
#endif
        case ImageFormat::bmp:
        case ImageFormat::pam:
        case ImageFormat::ppm:
        case ImageFormat::pgm:
        case ImageFormat::pnm: return true;
        default: return false;
    }
}

bool formatIsWritable(ImageFormat format) {
#if defined(TGA_WRITES_GIF)
    const bool gif = true;
#else
    const bool gif = false;
#endif
    return format != ImageFormat::tga && (format != ImageFormat::gif || gif) && formatIsReadable(format);
}
