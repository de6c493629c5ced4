/*
 * Shrinks RGB images by area averaging. FitWithin chooses a target size from limits on the long
 * and short sides. DownscaleArea builds per-axis footprints: the source columns or rows that each
 * output sample covers, with their weights. It then sums each output row from the source rows in
 * its vertical footprint, each row itself summed horizontally.
 */
#include "clinicalimage/convert/image_scale.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvane::clinicalimage::convert {

namespace {

// The source samples one output sample covers along an axis, and how much.
struct Footprint {
  int first = 0;
  std::vector<float> weights;  // for first, first + 1, ...
};

std::vector<Footprint> Footprints(int source, int target) {
  const double step = static_cast<double>(source) / target;
  std::vector<Footprint> out(static_cast<size_t>(target));
  for (int i = 0; i < target; ++i) {
    const double start = i * step;
    // The end is clamped to source so that rounding in step cannot reach past the last sample.
    const double end = std::min<double>(source, (i + 1) * step);
    Footprint& f = out[static_cast<size_t>(i)];
    f.first = static_cast<int>(start);
    for (int s = f.first; s < source && s < end; ++s) {
      const double covered = std::min<double>(end, s + 1) - std::max<double>(start, s);
      // Normalised so that each footprint's weights add up to one.
      if (covered > 0) f.weights.push_back(static_cast<float>(covered / (end - start)));
    }
  }
  return out;
}

}  // namespace

PixelSize FitWithin(PixelSize size, int max_long, int max_short) {
  if (size.width <= 0 || size.height <= 0) return size;
  const int longer = std::max(size.width, size.height);
  const int shorter = std::min(size.width, size.height);
  double scale = 1.0;
  if (longer > max_long) scale = static_cast<double>(max_long) / longer;
  // A max_short of 0 or less means no limit on the shorter side.
  if (max_short > 0 && shorter * scale > max_short) {
    scale = static_cast<double>(max_short) / shorter;
  }
  // The function only shrinks: a size already within both limits is returned as is.
  if (scale >= 1.0) return size;
  // Example: 4000x3000 with limits 2048 and 1024. The long limit gives a scale of 0.512 and 1536
  // on the short side, which is over 1024, so the scale becomes 1024/3000 and the result is
  // 1365x1024.
  auto side = [scale](int n) { return std::max(1, static_cast<int>(std::lround(n * scale))); };
  PixelSize out{side(size.width), side(size.height)};
  // Rounding may not step over a limit.
  if (size.width >= size.height) {
    out.width = std::min(out.width, max_long);
    if (max_short > 0) out.height = std::min(out.height, max_short);
  } else {
    out.height = std::min(out.height, max_long);
    if (max_short > 0) out.width = std::min(out.width, max_short);
  }
  return out;
}

RGBImage DownscaleArea(RGBImage image, PixelSize size) {
  if (size.width <= 0 || size.height <= 0 ||
      (size.width >= image.width && size.height >= image.height)) {
    return image;
  }
  // A target larger than the image on one axis is held to the image size there, which leaves that
  // axis one-to-one, with one weight of 1.0 per footprint.
  size.width = std::min(size.width, image.width);
  size.height = std::min(size.height, image.height);
  const std::vector<Footprint> columns = Footprints(image.width, size.width);
  const std::vector<Footprint> rows = Footprints(image.height, size.height);
  const size_t src_stride = static_cast<size_t>(image.width) * 3;
  const size_t out_stride = static_cast<size_t>(size.width) * 3;

  RGBImage out;
  out.width = size.width;
  out.height = size.height;
  out.pixels.resize(out_stride * static_cast<size_t>(size.height));
  std::vector<float> acc(out_stride);  // the output row being gathered
  for (int oy = 0; oy < size.height; ++oy) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const Footprint& fy = rows[static_cast<size_t>(oy)];
    for (size_t k = 0; k < fy.weights.size(); ++k) {
      const unsigned char* src = image.pixels.data() + (fy.first + k) * src_stride;
      for (int ox = 0; ox < size.width; ++ox) {
        const Footprint& fx = columns[static_cast<size_t>(ox)];
        float r = 0, g = 0, b = 0;
        const unsigned char* p = src + static_cast<size_t>(fx.first) * 3;
        for (float w : fx.weights) {
          r += w * p[0];
          g += w * p[1];
          b += w * p[2];
          p += 3;
        }
        float* a = acc.data() + static_cast<size_t>(ox) * 3;
        a[0] += fy.weights[k] * r;
        a[1] += fy.weights[k] * g;
        a[2] += fy.weights[k] * b;
      }
    }
    unsigned char* dst = out.pixels.data() + static_cast<size_t>(oy) * out_stride;
    for (size_t i = 0; i < out_stride; ++i) {
      // Each footprint's weights add up to about one, so sums stay near 0..255; rounding and
      // clamping absorb float error.
      dst[i] = static_cast<unsigned char>(std::clamp(std::lround(acc[i]), 0L, 255L));
    }
  }
  return out;
}

}  // namespace corvane::clinicalimage::convert
