/*
 * Turns a decoded FFmpeg frame into a QImage that owns its pixels. Packed RGB formats are copied
 * as they are. 8-bit YUV, planar 4:2:0, 4:2:2, 4:4:4 or semi-planar NV12/NV21, is converted to
 * RGB32 in fixed point. videoFrameImage picks the layout and passes plane pointers, stride, step
 * and subsampling shifts to fromYuv, which takes its coefficients from the frame's colour space
 * and range. Any other format, or an empty frame, gives a null image.
 */
#include "videoframe.h"

#include "ffmpeg.h"

#include <algorithm>
#include <array>

namespace {

struct YuvToRgb
{
    // Fixed-point coefficients, scaled by 256.
    int luma, rFromV, gFromU, gFromV, bFromU;
    // This is 16 for limited range, where luma black sits at 16, and 0 for full range.
    int lumaOffset;
};

YuvToRgb coefficients(const AVFrame &frame)
{
    // Any colour space not tagged BT.709, unspecified included, gets the other set of
    // coefficients.
    const bool bt709 = frame.colorspace == AVCOL_SPC_BT709;
    const auto format = AVPixelFormat(frame.format);
    // The YUVJ formats are full range whatever color_range says.
    const bool full = frame.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P
                      || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
    if (full)
        return bt709 ? YuvToRgb{256, 403, 48, 120, 475, 0} : YuvToRgb{256, 359, 88, 183, 454, 0};
    // In limited range, Y=235 gives (298*219+128)>>8 = 255 and Y=16 gives 0.
    return bt709 ? YuvToRgb{298, 459, 55, 136, 541, 16} : YuvToRgb{298, 409, 100, 208, 516, 16};
}

// 8-bit YUV: a full-size luma plane and chroma subsampled by 2^shiftX
// across and 2^shiftY down, in two planes or interleaved in one (step 2).
// The products come from tables, once per chroma sample: this runs for
// every pixel of every frame.
QImage fromYuv(const AVFrame &frame, const uchar *u, const uchar *v, int chromaStride, int chromaStep, int shiftX,
               int shiftY)
{
    const YuvToRgb k = coefficients(frame);
    QImage image(frame.width, frame.height, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    std::array<int, 256> luma{}, rFromV{}, gFromU{}, gFromV{}, bFromU{};
    for (int i = 0; i < 256; ++i) {
        // The +128 rounds the >>8 in `channel`. It sits only in the luma table so that each
        // pixel's sum gets it exactly once.
        luma[size_t(i)] = k.luma * (i - k.lumaOffset) + 128;
        rFromV[size_t(i)] = k.rFromV * (i - 128);
        // The minus signs are folded into the green tables, so each pixel only adds.
        gFromU[size_t(i)] = -k.gFromU * (i - 128);
        gFromV[size_t(i)] = -k.gFromV * (i - 128);
        bFromU[size_t(i)] = k.bFromU * (i - 128);
    }
    const auto channel = [](int value) { return uint(std::clamp(value >> 8, 0, 255)); };
    // This is the number of pixels that share one chroma sample across a row: 2 when shiftX is 1,
    // and 1 for 4:4:4.
    const int run = 1 << shiftX;
    for (int y = 0; y < frame.height; ++y) {
        const uchar *lumaRow = frame.data[0] + y * frame.linesize[0];
        // With shiftY 1, rows 0 and 1 both read chroma row 0. U and V share one stride.
        const uchar *uRow = u + (y >> shiftY) * chromaStride;
        const uchar *vRow = v + (y >> shiftY) * chromaStride;
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < frame.width; x += run) {
            // For NV12 at x=6, this gives (6>>1)*2 = 6: U is read at byte 6 and V at byte 7
            // through v's +1 offset.
            const int chroma = (x >> shiftX) * chromaStep;
            const int r = rFromV[vRow[chroma]];
            const int g = gFromU[uRow[chroma]] + gFromV[vRow[chroma]];
            const int b = bFromU[uRow[chroma]];
            // The min keeps the last run inside an odd width.
            for (int i = x; i < std::min(x + run, frame.width); ++i) {
                const int c = luma[lumaRow[i]];
                // The top byte is set to 0xff because RGB32 expects it there.
                out[i] = 0xff000000u | channel(c + r) << 16 | channel(c + g) << 8 | channel(c + b);
            }
        }
    }
    return image;
}

QImage::Format rgbFormat(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_BGRA: return QImage::Format_ARGB32;
    case AV_PIX_FMT_BGR0: return QImage::Format_RGB32;
    case AV_PIX_FMT_RGBA: return QImage::Format_RGBA8888;
    case AV_PIX_FMT_RGB24: return QImage::Format_RGB888;
    default: return QImage::Format_Invalid;
    }
}

} // namespace

QImage videoFrameImage(const AVFrame &frame)
{
    const auto format = AVPixelFormat(frame.format);
    // This guards against a frame with no size or no pixels.
    if (frame.width <= 0 || frame.height <= 0 || !frame.data[0])
        return {};
    if (const QImage::Format direct = rgbFormat(format); direct != QImage::Format_Invalid)
        return QImage(frame.data[0], frame.width, frame.height, frame.linesize[0], direct).copy();
    if (format == AV_PIX_FMT_NV12)
        return fromYuv(frame, frame.data[1], frame.data[1] + 1, frame.linesize[1], 2, 1, 1);
    if (format == AV_PIX_FMT_NV21)
        return fromYuv(frame, frame.data[1] + 1, frame.data[1], frame.linesize[1], 2, 1, 1);
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    // Planar formats step by 1 through separate U and V planes, both indexed with plane 1's
    // stride.
    case AV_PIX_FMT_YUVJ420P: return fromYuv(frame, frame.data[1], frame.data[2], frame.linesize[1], 1, 1, 1);
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P: return fromYuv(frame, frame.data[1], frame.data[2], frame.linesize[1], 1, 1, 0);
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P: return fromYuv(frame, frame.data[1], frame.data[2], frame.linesize[1], 1, 0, 0);
    default: break;
    }
    return {};
}
