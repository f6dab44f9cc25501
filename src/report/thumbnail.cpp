#include "report/thumbnail.h"

// Exiv2 0.27 still spells its owning pointers std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exiv2/exiv2.hpp>
#include <memory>
#include <vector>

#include "utils/exif_manager.h"

namespace quorvel {

namespace {

// A decoded picture larger than this is not decoded: a preview that claims
// to be huge is broken or hostile.
constexpr int64_t kMaxDecodedPixels = 40'000'000;
constexpr int kQuality = 75;
// A photo file larger than this is not read whole for its picture.
constexpr int64_t kMaxPhotoBytes = int64_t(256) << 20;

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  // 3 bytes a pixel, rows without padding
};

using Handle = std::unique_ptr<void, int (*)(tjhandle)>;

// The smallest scale at which the picture still covers `box` on its longer
// side (or the smallest there is, for a picture smaller than the box).
tjscalingfactor reduced_scale(int width, int height, int box) {
  int count = 0;
  tjscalingfactor* factors = tjGetScalingFactors(&count);
  tjscalingfactor best{1, 1};
  int best_side = std::max(width, height);
  for (int i = 0; i < count; ++i) {
    const tjscalingfactor f = factors[i];
    if (f.num > f.denom) continue;  // never enlarged
    const int side = std::max(TJSCALED(width, f), TJSCALED(height, f));
    if (side >= box && side < best_side) {
      best = f;
      best_side = side;
    }
  }
  return best;
}

std::optional<Pixels> decode_reduced(const std::string& jpeg, int box) {
  Handle handle(tjInitDecompress(), tjDestroy);
  if (!handle) return std::nullopt;
  const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data, jpeg.size(), &width, &height, &subsampling, &colorspace) != 0)
    return std::nullopt;
  if (width <= 0 || height <= 0) return std::nullopt;
  const tjscalingfactor scale = reduced_scale(width, height, box);
  Pixels pixels;
  pixels.width = TJSCALED(width, scale);
  pixels.height = TJSCALED(height, scale);
  if (static_cast<int64_t>(pixels.width) * pixels.height > kMaxDecodedPixels) return std::nullopt;
  pixels.rgb.resize(static_cast<size_t>(pixels.width) * pixels.height * 3);
  if (tjDecompress2(handle.get(), data, jpeg.size(), pixels.rgb.data(), pixels.width, 0, pixels.height,
                    TJPF_RGB, TJFLAG_FASTDCT) != 0) {
    // A warning (a truncated preview, say) still leaves a usable picture.
    if (tjGetErrorCode(handle.get()) != TJERR_WARNING) return std::nullopt;
  }
  return pixels;
}

// Each target pixel the mean of the source pixels it covers.
Pixels shrink_to_fit(const Pixels& in, int box) {
  const int longer = std::max(in.width, in.height);
  if (longer <= box) return in;
  Pixels out;
  out.width = std::max(1, static_cast<int>(static_cast<int64_t>(in.width) * box / longer));
  out.height = std::max(1, static_cast<int>(static_cast<int64_t>(in.height) * box / longer));
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y) {
    const int y0 = static_cast<int>(static_cast<int64_t>(y) * in.height / out.height);
    const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<int64_t>(y + 1) * in.height / out.height));
    for (int x = 0; x < out.width; ++x) {
      const int x0 = static_cast<int>(static_cast<int64_t>(x) * in.width / out.width);
      const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<int64_t>(x + 1) * in.width / out.width));
      uint32_t sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        const unsigned char* p = &in.rgb[(static_cast<size_t>(sy) * in.width + x0) * 3];
        for (int sx = x0; sx < x1; ++sx, p += 3) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      const uint32_t n = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
      unsigned char* q = &out.rgb[(static_cast<size_t>(y) * out.width + x) * 3];
      for (int c = 0; c < 3; ++c) q[c] = static_cast<unsigned char>(sum[c] / n);
    }
  }
  return out;
}

// Turned upright: EXIF orientation 3 is a half turn, 6 needs a quarter turn
// clockwise, 8 one anticlockwise. Mirrored orientations are left as they are.
Pixels upright(Pixels in, int orientation) {
  if (orientation != 3 && orientation != 6 && orientation != 8) return in;
  Pixels out;
  const bool quarter = orientation != 3;
  out.width = quarter ? in.height : in.width;
  out.height = quarter ? in.width : in.height;
  out.rgb.resize(in.rgb.size());
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      int nx = 0, ny = 0;
      if (orientation == 3) {
        nx = in.width - 1 - x;
        ny = in.height - 1 - y;
      } else if (orientation == 6) {
        nx = in.height - 1 - y;
        ny = x;
      } else {
        nx = y;
        ny = in.width - 1 - x;
      }
      std::copy_n(&in.rgb[(static_cast<size_t>(y) * in.width + x) * 3], 3,
                  &out.rgb[(static_cast<size_t>(ny) * out.width + nx) * 3]);
    }
  }
  return out;
}

std::optional<std::string> encode(const Pixels& pixels) {
  Handle handle(tjInitCompress(), tjDestroy);
  if (!handle) return std::nullopt;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle.get(), pixels.rgb.data(), pixels.width, 0, pixels.height, TJPF_RGB, &buffer, &size,
                  TJSAMP_420, kQuality, TJFLAG_FASTDCT) != 0) {
    tjFree(buffer);
    return std::nullopt;
  }
  std::string out(reinterpret_cast<const char*>(buffer), size);
  tjFree(buffer);
  return out;
}

// The preview to take: the smallest JPEG that covers the box, else the
// largest JPEG there is. Previews of unknown size count as large.
const Exiv2::PreviewProperties* pick_preview(const Exiv2::PreviewPropertiesList& all, int box) {
  const Exiv2::PreviewProperties* best = nullptr;
  auto area = [](const Exiv2::PreviewProperties& p) {
    return p.width_ == 0 ? INT64_MAX : static_cast<int64_t>(p.width_) * p.height_;
  };
  auto covers = [box](const Exiv2::PreviewProperties& p) {
    return p.width_ == 0 || static_cast<int>(std::max(p.width_, p.height_)) >= box;
  };
  for (const Exiv2::PreviewProperties& p : all) {
    if (p.mimeType_ != "image/jpeg") continue;
    if (!best) {
      best = &p;
    } else if (covers(p) && (!covers(*best) || area(p) < area(*best))) {
      best = &p;
    } else if (!covers(p) && !covers(*best) && area(p) > area(*best)) {
      best = &p;
    }
  }
  return best;
}

// The whole file in one buffer, read in large pieces (a stream read byte by
// byte took as long as decoding the picture), or absent.
std::optional<std::string> read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> bytes;
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size <= kMaxPhotoBytes) {
    bytes.emplace(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes->size()) {
      const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes->resize(got);  // a file cut meanwhile: the decoder takes what is there
  }
  ::close(fd);
  return bytes;
}

int orientation_of(const Exiv2::ExifData& exif) {
  auto tag = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  if (tag == exif.end() || tag->count() == 0) return 1;
  return static_cast<int>(tag->toLong());
}

// The preview's bytes and the photo's orientation; for a JPEG without a
// preview, the file itself.
std::optional<std::pair<std::string, int>> picture_of(const std::string& path, int box) {
  prepare_exiv2();
  // A plain file reader: the path is never taken for a URL or standard input.
  Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));
  auto image = Exiv2::ImageFactory::open(io);
  if (!image.get()) return std::nullopt;
  image->readMetadata();
  const int orientation = orientation_of(image->exifData());
  Exiv2::PreviewManager previews(*image);
  const Exiv2::PreviewPropertiesList all = previews.getPreviewProperties();
  if (const Exiv2::PreviewProperties* chosen = pick_preview(all, box)) {
    const Exiv2::PreviewImage preview = previews.getPreviewImage(*chosen);
    return std::make_pair(std::string(reinterpret_cast<const char*>(preview.pData()), preview.size()),
                          orientation);
  }
  if (image->mimeType() != "image/jpeg") return std::nullopt;
  std::optional<std::string> whole = read_whole(path);
  if (!whole) return std::nullopt;
  return std::make_pair(std::move(*whole), orientation);
}

}  // namespace

std::optional<std::string> shrink_jpeg(const std::string& jpeg, int box, int orientation) {
  auto pixels = decode_reduced(jpeg, box);
  if (!pixels) return std::nullopt;
  return encode(upright(shrink_to_fit(*pixels, box), orientation));
}

std::optional<std::string> make_thumbnail(const std::string& path, int box) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;  // a FIFO would never answer
  try {
    auto picture = picture_of(path, box);
    if (!picture) return std::nullopt;
    return shrink_jpeg(picture->first, box, picture->second);
  } catch (...) {  // Exiv2's errors, an allocation that failed: no thumbnail
    return std::nullopt;
  }
}

}  // namespace quorvel

#pragma GCC diagnostic pop
