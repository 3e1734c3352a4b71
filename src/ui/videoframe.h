#pragma once

#include <QImage>

struct AVFrame;

// The decoded frame as an image, converted here for the layouts H.264
// decoders give (planar and semi-planar YUV) and plain RGB. Null for any
// other layout.
QImage videoFrameImage(const AVFrame &frame);
