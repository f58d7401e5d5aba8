#include "tool/image_files.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tool/stb.h"

namespace {

std::string lowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// The image's pixels with only the channels it carries, rows from the top.
std::vector<uint8_t> packChannels(const Image& image, int channels) {
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    std::vector<uint8_t> out(pixels * channels);
    const uint8_t* in = image.rgba.data();
    uint8_t* o = out.data();
    for (size_t i = 0; i < pixels; ++i, in += 4) {
        switch (channels) {
            case 1: *o++ = in[0]; break;
            case 2:
                *o++ = in[0];
                *o++ = in[3];
                break;
            case 3:
                *o++ = in[0];
                *o++ = in[1];
                *o++ = in[2];
                break;
            default:
                std::memcpy(o, in, 4);
                o += 4;
                break;
        }
    }
    return out;
}

void appendText(std::vector<uint8_t>* out, const std::string& text) {
    out->insert(out->end(), text.begin(), text.end());
}

// PNG has no empty images: an image without pixels gives no bytes.
std::vector<uint8_t> encodePng(const Image& image) {
    if (image.width == 0 || image.height == 0) return {};
    const std::vector<uint8_t> packed = packChannels(image, image.channels);
    std::vector<uint8_t> out;
    auto sink = [](void* context, void* data, int size) {
        auto* bytes = static_cast<std::vector<uint8_t>*>(context);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes->insert(bytes->end(), p, p + size);
    };
    const int ok = stbi_write_png_to_func(
        sink, &out, static_cast<int>(image.width), static_cast<int>(image.height), image.channels,
        packed.data(), static_cast<int>(image.width) * image.channels);
    if (!ok) out.clear();
    return out;
}

std::vector<uint8_t> encodePam(const Image& image) {
    static const char* const tupleTypes[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB",
                                             "RGB_ALPHA"};
    std::vector<uint8_t> out;
    appendText(&out, "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " +
                         std::to_string(image.height) + "\nDEPTH " +
                         std::to_string(image.channels) + "\nMAXVAL 255\nTUPLTYPE " +
                         tupleTypes[image.channels] + "\nENDHDR\n");
    const std::vector<uint8_t> packed = packChannels(image, image.channels);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

// PPM holds colour only: grey is spread over the three channels and alpha
// is left out.
std::vector<uint8_t> encodePpm(const Image& image) {
    std::vector<uint8_t> out;
    appendText(&out, "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) +
                         "\n255\n");
    const std::vector<uint8_t> packed = packChannels(image, 3);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

// Netpbm's PAM, which stb_image does not read.
bool decodePam(const std::vector<uint8_t>& bytes, Image* image, std::string* error) {
    size_t pos = 3;
    uint32_t width = 0, height = 0, depth = 0, maxval = 0;
    std::string tupleType;
    bool ended = false;
    while (pos < bytes.size() && !ended) {
        const auto lineEnd = std::find(bytes.begin() + pos, bytes.end(), '\n');
        std::string line(bytes.begin() + pos, lineEnd);
        pos = static_cast<size_t>(lineEnd - bytes.begin()) + 1;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "ENDHDR")
            ended = true;
        else if (key == "WIDTH")
            fields >> width;
        else if (key == "HEIGHT")
            fields >> height;
        else if (key == "DEPTH")
            fields >> depth;
        else if (key == "MAXVAL")
            fields >> maxval;
        else if (key == "TUPLTYPE")
            fields >> tupleType;
    }
    if (!ended || width == 0 || height == 0 || depth < 1 || depth > 4 || maxval < 1 ||
        maxval > 65535) {
        *error = "not a PAM file this tool reads";
        return false;
    }
    if (!imageFitsMemory(width, height)) {
        *error = "image of " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels is larger than this tool holds in memory";
        return false;
    }
    const uint32_t sampleBytes = maxval > 255 ? 2 : 1;
    const uint64_t need = uint64_t(width) * height * depth * sampleBytes;
    if (bytes.size() < pos || bytes.size() - pos < need) {
        *error = "PAM file ends before its pixel data do";
        return false;
    }
    image->width = width;
    image->height = height;
    image->channels = static_cast<int>(depth == 1 ? 1 : depth == 2 ? 2 : depth == 3 ? 3 : 4);
    image->rgba.assign(static_cast<size_t>(width) * height * 4, 255);
    const uint8_t* in = bytes.data() + pos;
    auto sample = [&]() {
        uint32_t v = *in++;
        if (sampleBytes == 2) v = (v << 8) | *in++;
        return static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
    };
    uint8_t* out = image->rgba.data();
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i, out += 4) {
        uint8_t s[4] = {0, 0, 0, 255};
        for (uint32_t c = 0; c < depth; ++c) s[c] = sample();
        if (depth <= 2) {
            out[0] = out[1] = out[2] = s[0];
            out[3] = depth == 2 ? s[1] : 255;
        } else {
            std::memcpy(out, s, 4);
        }
    }
    return true;
}

bool isPam(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] == '7' && std::isspace(bytes[2]);
}

}  // namespace

bool outputKindFor(const std::string& path, ImageKind* kind) {
    const std::string ext = lowerExtension(path);
    if (ext == "png")
        *kind = ImageKind::png;
    else if (ext == "pam")
        *kind = ImageKind::pam;
    else if (ext == "ppm")
        *kind = ImageKind::ppm;
    else
        return false;
    return true;
}

std::vector<uint8_t> encodeImage(const Image& image, ImageKind kind) {
    switch (kind) {
        case ImageKind::pam: return encodePam(image);
        case ImageKind::ppm: return encodePpm(image);
        case ImageKind::png: break;
    }
    return encodePng(image);
}

bool looksLikeDecodableImage(const std::vector<uint8_t>& bytes) {
    if (isPam(bytes)) return true;
    int w, h, c;
    return stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &c) != 0;
}

bool decodeImage(const std::vector<uint8_t>& bytes, Image* image, std::string* error) {
    if (isPam(bytes)) return decodePam(bytes, image, error);

    int w = 0, h = 0, channels = 0;
    const int size = static_cast<int>(bytes.size());
    if (!stbi_info_from_memory(bytes.data(), size, &w, &h, &channels)) {
        *error = "not an image this tool reads (PNG, JPEG, BMP, GIF, PAM, PPM or TGA)";
        return false;
    }
    if (!imageFitsMemory(static_cast<uint32_t>(w), static_cast<uint32_t>(h))) {
        *error = "image of " + std::to_string(w) + " x " + std::to_string(h) +
                 " pixels is larger than this tool holds in memory";
        return false;
    }
    uint8_t* pixels = stbi_load_from_memory(bytes.data(), size, &w, &h, &channels, 4);
    if (pixels == nullptr) {
        *error = std::string("cannot be decoded: ") + stbi_failure_reason();
        return false;
    }
    image->width = static_cast<uint32_t>(w);
    image->height = static_cast<uint32_t>(h);
    image->channels = channels;
    image->rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
    stbi_image_free(pixels);
    return true;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot be opened for reading";
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = "cannot be read";
        return false;
    }
    return true;
}
