#include "videoplayer.h"

#include "videodecoder.h"

#include <QQuickWindow>
#include <QResource>
#include <QSGImageNode>

#include <algorithm>
#include <cmath>

namespace {

// "/x" and "x" name the same video.
QString bareName(const QString &name)
{
    return name.startsWith(QLatin1Char('/')) ? name.mid(1) : name;
}

// The frame's image node and the texture it shows, which goes with it.
struct FrameNode : QSGNode
{
    QSGImageNode *image = nullptr; // a child
    std::unique_ptr<QSGTexture> texture;
};

} // namespace

std::unique_ptr<VideoPlayer> VideoPlayer::open(const QString &resourcePath)
{
    const QResource resource(QLatin1Char(':') + resourcePath);
    if (!resource.isValid() || resource.size() <= 0)
        return nullptr;
    // Stored uncompressed, the video is read where the program holds it.
    QByteArray data = resource.compressionAlgorithm() == QResource::NoCompression
                          ? QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), resource.size())
                          : resource.uncompressedData();
    std::unique_ptr<VideoPlayer> player(new VideoPlayer);
    player->m_source = resourcePath;
    // Frames queued on the decoding thread are looked at here; the
    // decoder's thread ends before this object, so no call outlives it.
    player->m_decoder = VideoDecoder::open(std::move(data), [raw = player.get()] {
        QMetaObject::invokeMethod(raw, &VideoPlayer::showDueFrames, Qt::QueuedConnection);
    });
    if (!player->m_decoder)
        return nullptr;
    player->m_due.setSingleShot(true);
    player->m_due.setTimerType(Qt::PreciseTimer);
    connect(&player->m_due, &QTimer::timeout, player.get(), &VideoPlayer::showDueFrames);
    return player;
}

VideoPlayer::~VideoPlayer()
{
    m_decoder.reset();
}

qint64 VideoPlayer::duration() const
{
    return m_decoder->durationMs();
}

void VideoPlayer::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    if (shown) {
        // On from the frame it stopped at: the clock starts again with the
        // next one.
        m_clock.invalidate();
        m_decoder->setPaused(false);
        showDueFrames();
    } else {
        m_due.stop();
        m_decoder->setPaused(true);
    }
}

void VideoPlayer::showDueFrames()
{
    if (!m_shown)
        return;
    bool changed = false;
    while (const std::optional<qint64> next = m_decoder->nextTimelineMs()) {
        // The clock starts with the first frame; after a stall of the
        // decoder it starts again rather than racing through the frames.
        if (!m_clock.isValid() || *next < m_clockBase + m_clock.elapsed() - 250) {
            m_clock.start();
            m_clockBase = *next;
        }
        const qint64 wait = *next - (m_clockBase + m_clock.elapsed());
        if (wait > 0) {
            m_due.start(int(wait));
            break;
        }
        // A frame already due behind it replaces it unseen.
        std::optional<VideoDecoder::Frame> frame = m_decoder->take();
        m_frame = std::move(frame->image);
        m_position = frame->positionMs;
        changed = true;
    }
    if (changed) {
        Q_EMIT frameChanged();
        Q_EMIT positionChanged(m_position);
    }
}

VideoPlayerView::VideoPlayerView(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

VideoPlayerView::~VideoPlayerView()
{
    m_player.reset();
}

void VideoPlayerView::setVideoFileName(const QString &name)
{
    if (m_started || name == m_videoFileName)
        return;
    m_videoFileName = name;
    Q_EMIT videoFileNameChanged();
    if (isComponentComplete())
        start();
}

void VideoPlayerView::componentComplete()
{
    QQuickItem::componentComplete();
    start();
}

void VideoPlayerView::start()
{
    if (m_started || m_videoFileName.isEmpty())
        return;
    m_started = true;

    // The videos are compiled into the program's resources under /videos/
    // (see CMakeLists.txt), stored uncompressed: the decoder reads them in
    // place, and the program needs no folder of files beside it.
    const QString path = QStringLiteral("/videos/%1.mp4").arg(bareName(m_videoFileName));
    if (!QResource(QLatin1Char(':') + path).isValid()) {
        qWarning("Failed to locate video file in bundle. (%s)", qUtf8Printable(bareName(m_videoFileName)));
        return;
    }
    m_player = VideoPlayer::open(path);
    if (!m_player) {
        qWarning("The video %s cannot be played.", qUtf8Printable(path));
        return;
    }
    connect(m_player.get(), &VideoPlayer::frameChanged, this, [this] {
        m_frameChanged = true;
        update();
    });
    followWindow(window());
}

void VideoPlayerView::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange)
        followWindow(data.window);
}

// Plays while its window is on screen.
void VideoPlayerView::followWindow(QQuickWindow *window)
{
    if (window != m_window) {
        disconnect(m_windowVisibility);
        m_window = window;
        if (window)
            m_windowVisibility = connect(window, &QWindow::visibilityChanged, this, [this] { followWindow(m_window); });
    }
    if (m_player) {
        const QWindow::Visibility visibility = window ? window->visibility() : QWindow::Hidden;
        m_player->setShown(visibility != QWindow::Hidden && visibility != QWindow::Minimized);
    }
}

QSGNode *VideoPlayerView::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<FrameNode *>(old);
    const QImage frame = m_player ? m_player->frame() : QImage();
    if (frame.isNull() || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new FrameNode;
        node->image = window()->createImageNode();
        node->image->setFiltering(QSGTexture::Linear);
        node->appendChildNode(node->image);
        m_frameChanged = true;
    }
    if (m_frameChanged) {
        std::unique_ptr<QSGTexture> texture(window()->createTextureFromImage(frame));
        node->image->setTexture(texture.get());
        node->texture = std::move(texture);
        m_frameChanged = false;
    }
    // Fill the item keeping the aspect ratio: the part of the frame that
    // overflows is cut off evenly on both sides.
    const qreal scale = std::max(width() / frame.width(), height() / frame.height());
    const QSizeF shown(width() / scale, height() / scale);
    QPointF corner((frame.width() - shown.width()) / 2, (frame.height() - shown.height()) / 2);
    // Shown at its own size, the frame starts on a whole pixel: a copy, no
    // scaling at every frame.
    if (qFuzzyCompare(scale, 1.0))
        corner = QPointF(std::floor(corner.x()), std::floor(corner.y()));
    node->image->setSourceRect(QRectF(corner, shown));
    node->image->setRect(QRectF(0, 0, width(), height()));
    return node;
}
