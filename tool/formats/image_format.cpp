#include "tool/formats/image_format.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

std::string lowered(std::string_view text) {
    std::string s(text);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct Named {
    const char* name;
    ImageFormat format;
};

const Named kExtensions[] = {
    {"tga", ImageFormat::tga}, {"tpic", ImageFormat::tga}, {"icb", ImageFormat::tga},
    {"vda", ImageFormat::tga}, {"vst", ImageFormat::tga},  {"png", ImageFormat::png},
    {"jpg", ImageFormat::jpeg}, {"jpeg", ImageFormat::jpeg}, {"bmp", ImageFormat::bmp},
    {"gif", ImageFormat::gif}, {"pam", ImageFormat::pam},  {"ppm", ImageFormat::pnm},
    {"pgm", ImageFormat::pnm}, {"pnm", ImageFormat::pnm},
};

const Named kNames[] = {
    {"tga", ImageFormat::tga}, {"png", ImageFormat::png}, {"jpeg", ImageFormat::jpeg},
    {"jpg", ImageFormat::jpeg}, {"bmp", ImageFormat::bmp}, {"gif", ImageFormat::gif},
    {"pam", ImageFormat::pam}, {"ppm", ImageFormat::pnm}, {"pgm", ImageFormat::pnm},
    {"pnm", ImageFormat::pnm},
};

template <size_t N>
bool lookUp(const Named (&table)[N], const std::string& key, ImageFormat* format) {
    for (const Named& n : table) {
        if (key == n.name) {
            *format = n.format;
            return true;
        }
    }
    return false;
}

}  // namespace

bool formatFromExtension(std::string_view path, ImageFormat* format) {
    const size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return lookUp(kExtensions, lowered(name.substr(dot + 1)), format);
}

bool formatFromName(std::string_view name, ImageFormat* format) {
    return lookUp(kNames, lowered(name), format);
}

bool formatFromBytes(const uint8_t* head, size_t size, ImageFormat* format) {
    auto starts = [&](const char* magic) {
        const size_t n = std::strlen(magic);
        return size >= n && std::memcmp(head, magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n")) {
        *format = ImageFormat::png;
    } else if (starts("\xff\xd8\xff")) {
        *format = ImageFormat::jpeg;
    } else if (starts("GIF87a") || starts("GIF89a")) {
        *format = ImageFormat::gif;
    } else if (starts("BM")) {
        *format = ImageFormat::bmp;
    } else if (starts("P7")) {
        *format = ImageFormat::pam;
    } else if (size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') {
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
        case ImageFormat::pam: return "pam";
        case ImageFormat::pnm: return "pnm";
    }
    return "?";
}

bool formatIsWritable(ImageFormat format) {
    return format == ImageFormat::png || format == ImageFormat::pam || format == ImageFormat::pnm;
}
