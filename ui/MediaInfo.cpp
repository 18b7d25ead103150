/*
 * Puts stream details into the form's text fields, turning codec ids into names through two fixed
 * tables. Each setter writes its own fields and can be called again as more becomes known; values
 * that are not usable yet are skipped, so earlier text survives. The address passes through
 * maskSecrets before it reaches its field.
 */
#include "MediaInfo.h"
#include "layout_rule.h"
#include "ui_MediaInfo.h"

#include <QRegularExpression>

#include "media_codec.h"

namespace {

struct CodecName
{
    int id;
    const char *name; /* shown as is, not translated */
};

const CodecName VIDEO_CODEC_NAMES[] = {
    {VIDEO_CODEC_NONE, "N/A"},  {VIDEO_CODEC_H264, "H264"},   {VIDEO_CODEC_MP4, "MP4"},
    {VIDEO_CODEC_MJPEG, "MJPEG"}, {VIDEO_CODEC_H265, "H265"},
};

const CodecName AUDIO_CODEC_NAMES[] = {
    {AUDIO_CODEC_NONE, "N/A"},   {AUDIO_CODEC_G711A, "G711A"}, {AUDIO_CODEC_G711U, "G711U"},
    {AUDIO_CODEC_G726, "G726"},  {AUDIO_CODEC_AAC, "AAC"},     {AUDIO_CODEC_G722, "G722"},
    {AUDIO_CODEC_OPUS, "OPUS"},
};

// The table's length is deduced from the array, so a new codec needs only a new entry. An unknown
// id gives nullptr, and the callers then choose the fallback text.
template <size_t N>
const char *findName(const CodecName (&table)[N], int id)
{
    for (const CodecName &entry : table) {
        if (entry.id == id)
            return entry.name;
    }
    return nullptr;
}

} // namespace

MediaInfo::MediaInfo(QWidget *parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), ui(new Ui::MediaInfo)
{
    ui->setupUi(this);
    connSignalSlot();
}

MediaInfo::~MediaInfo()
{
    delete ui;
}

void MediaInfo::connSignalSlot()
{
    connect(ui->btnClose, &QPushButton::clicked, this, &MediaInfo::slotClose);
}

void MediaInfo::slotClose()
{
    close();
}

void MediaInfo::setUrl(const QString &url)
{
    ui->editUrl->setText(maskSecrets(url));
}

QString MediaInfo::maskSecrets(const QString &url)
{
    return maskUrlSecrets(url);
}

QString MediaInfo::videoCodecName(int codec)
{
    const char *name = findName(VIDEO_CODEC_NAMES, codec);
    return name ? QString::fromLatin1(name) : tr("Unknow");
}

void MediaInfo::setVideoInfo(int codec, int width, int height, int frameRate)
{
    ui->editVideoCodec->setText(videoCodecName(codec));

    // Both sides must be known, so a half-known size never replaces a complete one.
    if (width > 0 && height > 0)
        ui->editResolution->setText(QStringLiteral("%1 x %2").arg(width).arg(height));
    if (frameRate > 1)
        ui->editFrameRate->setText(QStringLiteral("%1").arg(frameRate));
}

void MediaInfo::setAudioInfo(int codec, int sampleRate, int channels)
{
    const char *name = findName(AUDIO_CODEC_NAMES, codec);
    ui->editAudioCodec->setText(name ? QString::fromLatin1(name) : tr("Unknow"));

    if (sampleRate > 0)
        ui->editSampleRate->setText(QStringLiteral("%1 Hz").arg(sampleRate));
    // One and two channels get words and larger counts show as numbers, so 6 reads "6".
    if (channels == 1)
        ui->editChannel->setText(tr("Mono"));
    else if (channels == 2)
        ui->editChannel->setText(tr("Stereo"));
    else if (channels > 0)
        ui->editChannel->setText(QString::number(channels));
}

void MediaInfo::setAudioNotice(const QString &notice)
{
    // Shares its field with setAudioInfo, so whichever is called last is what the user sees.
    ui->editAudioCodec->setText(notice);
}

void MediaInfo::setTracks(const std::vector<SrtTrack> &tracks)
{
    QStringList lines;
    for (const SrtTrack &t : tracks) {
        // A track without a name shows its stream type as at least two hex digits: 6 becomes "type
        // 0x06" and 27 becomes "type 0x1b".
        const QString codec = t.name[0] ? QString::fromLatin1(t.name)
                                        : tr("type 0x%1").arg(t.stream_type, 2, 16, QLatin1Char('0'));
        QString line = tr("Program %1, PID %2: %3").arg(t.program_number).arg(t.pid).arg(codec);
        if (t.played)
            line += tr(" (playing)");
        lines << line;
    }
    // Replaces the whole list, so an empty vector clears the field.
    ui->editStreams->setPlainText(lines.join(QLatin1Char('\n')));
}
