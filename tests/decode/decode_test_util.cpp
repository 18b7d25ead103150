/*
 * Reads whole elementary streams into memory and cuts them into Units that tests feed to a decoder
 * one at a time. Start code formats share startCodes and headerByte, ADTS follows its own length
 * fields, and headerless audio is cut by size. The splitters make up timestamps from a counter
 * starting at zero, so a test can predict the pts of each frame. Frame sampling, checksums and the
 * log capture then let tests judge what came out.
 */
#include "decode_test_util.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include "sys_log.h"

namespace {

// In microseconds, so 25 steps make one second. The video test compares returned timestamps with i
// * 40000, so the two must change together.
const int64_t kPtsStep = 40000;

/* The garbage tests make libavcodec complain at length; the tests look at
 * results, not at its messages. */
struct QuietLibav {
    // The global object below runs this during static initialisation, so no test has to call it.
    QuietLibav() { av_log_set_level(AV_LOG_QUIET); }
} g_quietLibav;

/* Offsets of every 00 00 01 start code, moved back onto a leading zero
 * when the code is the four-byte form. */
std::vector<size_t> startCodes(const std::vector<uint8_t> &b)
{
    std::vector<size_t> pos;
    for (size_t i = 0; i + 3 <= b.size(); i++) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            // For 00 00 00 01 the match comes at i = 1 and offset 0 is stored, so the extra zero
            // does not end up on the tail of the unit before.
            pos.push_back(i > 0 && b[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    return pos;
}

/* Position of the byte after the start code that begins at p. */
size_t headerByte(const std::vector<uint8_t> &b, size_t p)
{
    return b[p + 2] == 1 ? p + 3 : p + 4;
}

} // namespace

std::vector<uint8_t> readMedia(const std::string &name)
{
    std::ifstream in(std::string(DECODE_MEDIA_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Unit> splitAnnexB(const std::vector<uint8_t> &es, bool hevc)
{
    std::vector<Unit> units;
    std::vector<size_t> pos = startCodes(es);
    int64_t pts = 0;
    for (size_t i = 0; i < pos.size(); i++) {
        size_t end = i + 1 < pos.size() ? pos[i + 1] : es.size();
        size_t h = headerByte(es, pos[i]);
        // A start code with no byte behind it, as at the very end of the data, has no type to
        // read.
        if (h >= end) {
            continue;
        }
        // The HEVC type is six bits below the top bit, so 0x40 gives 32; the H.264 type is the low
        // five bits, so 0x65 gives 5.
        int type = hevc ? (es[h] >> 1) & 0x3F : es[h] & 0x1F;
        bool skip = hevc ? (type == 35 || type == 39 || type == 40) : (type == 6 || type == 9);
        if (skip) {
            continue;
        }
        units.push_back({std::vector<uint8_t>(es.begin() + pos[i], es.begin() + end), pts});
        /* One slice per picture in these streams. */
        bool vcl = hevc ? type < 32 : (type == 1 || type == 5);
        // The step comes after the slice is stored, so parameter sets share the pts of the picture
        // they precede: SPS, PPS and first slice get 0, the next slice 40000.
        if (vcl) {
            pts += kPtsStep;
        }
    }
    return units;
}

std::vector<Unit> splitM4v(const std::vector<uint8_t> &es)
{
    std::vector<Unit> units;
    std::vector<size_t> pos = startCodes(es);
    size_t begin = pos.empty() ? es.size() : pos[0];
    bool hasPicture = false;
    int64_t pts = 0;
    for (size_t i = 0; i < pos.size(); i++) {
        size_t h = headerByte(es, pos[i]);
        if (h >= es.size()) {
            break;
        }
        // A unit is closed at the first start code after a picture, so headers found there open
        // the next unit. Headers after the last picture are dropped.
        if (hasPicture) {
            units.push_back({std::vector<uint8_t>(es.begin() + begin, es.begin() + pos[i]), pts});
            pts += kPtsStep;
            begin = pos[i];
            hasPicture = false;
        }
        if (es[h] == 0xB6) {
            hasPicture = true;
        }
    }
    if (hasPicture) {
        units.push_back({std::vector<uint8_t>(es.begin() + begin, es.end()), pts});
    }
    return units;
}

std::vector<Unit> splitAdts(const std::vector<uint8_t> &es)
{
    std::vector<Unit> units;
    size_t p = 0;
    int64_t pts = 0;
    while (p + 7 <= es.size() && es[p] == 0xFF && (es[p + 1] & 0xF0) == 0xF0) {
        // The 13-bit length spans three bytes and includes the header: low bits 0, then 0x2E and
        // 0x7F give 368 + 3 = 371.
        size_t len = ((size_t)(es[p + 3] & 0x03) << 11) | ((size_t)es[p + 4] << 3) | (es[p + 5] >> 5);
        // A length below the 7-byte header is refused; zero would keep p in place forever.
        if (len < 7 || p + len > es.size()) {
            break;
        }
        units.push_back({std::vector<uint8_t>(es.begin() + p, es.begin() + p + len), pts});
        pts += kPtsStep;
        p += len;
    }
    return units;
}

std::vector<Unit> splitFixed(const std::vector<uint8_t> &es, size_t chunk)
{
    std::vector<Unit> units;
    int64_t pts = 0;
    // A tail shorter than chunk is dropped. chunk must be above zero, or p never advances.
    for (size_t p = 0; p + chunk <= es.size(); p += chunk) {
        units.push_back({std::vector<uint8_t>(es.begin() + p, es.begin() + p + chunk), pts});
        pts += kPtsStep;
    }
    return units;
}

std::vector<Unit> groupUnits(const std::vector<Unit> &units, size_t n)
{
    std::vector<Unit> out;
    for (size_t i = 0; i < units.size(); i += n) {
        // A group takes the pts of its first unit. The last one may be short: 10 units with n = 4
        // give 4, 4 and 2.
        Unit u{{}, units[i].pts};
        for (size_t j = i; j < i + n && j < units.size(); j++) {
            u.data.insert(u.data.end(), units[j].data.begin(), units[j].data.end());
        }
        out.push_back(std::move(u));
    }
    return out;
}

Yuv sampleYuv(const AVFrame *f, int x, int y)
{
    return {f->data[0][y * f->linesize[0] + x], f->data[1][(y / 2) * f->linesize[1] + x / 2],
            f->data[2][(y / 2) * f->linesize[2] + x / 2]};
}

uint64_t frameChecksum(const AVFrame *f)
{
    uint64_t sum = 0;
    // Audio frames have no width, which is how the two kinds are told apart.
    if (f->width > 0) {
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get((AVPixelFormat)f->format);
        for (int p = 0; p < 4 && f->data[p] != nullptr; p++) {
            // Chroma sizes round up, so a width of 5 with a shift of 1 gives 3. Reading w bytes a
            // row fits 8-bit planar formats and leaves out the padding in linesize.
            int w = p == 0 ? f->width : AV_CEIL_RSHIFT(f->width, d->log2_chroma_w);
            int h = p == 0 ? f->height : AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
            for (int y = 0; y < h; y++) {
                const uint8_t *row = f->data[p] + (ptrdiff_t)y * f->linesize[p];
                for (int x = 0; x < w; x++) {
                    sum = sum * 31 + row[x];
                }
            }
        }
        return sum;
    }
    int bytes = f->nb_samples * f->ch_layout.nb_channels *
                av_get_bytes_per_sample((AVSampleFormat)f->format);
    // Only data[0] is read, which holds every channel when the samples are interleaved.
    for (int i = 0; i < bytes; i++) {
        sum = sum * 31 + f->data[0][i];
    }
    return sum;
}

LogCapture::LogCapture() : m_bOpen(false)
{
    char tmpl[] = "/tmp/decode-log-XXXXXX";
    // On failure m_sDir stays empty and m_bOpen false, so stop() returns an empty string and the
    // destructor removes nothing.
    if (mkdtemp(tmpl) == nullptr) {
        return;
    }
    m_sDir = tmpl;
    log_set_rewind(0);
    log_set_level(LOG_TRACE);
    m_bOpen = log_init((m_sDir + "/test.log").c_str()) == 0;
}

LogCapture::~LogCapture()
{
    // The log is closed before its folder is removed; the error_code overload keeps a failed
    // removal from throwing in a destructor.
    stop();
    if (!m_sDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_sDir, ec);
    }
}

std::string LogCapture::stop()
{
    if (m_bOpen) {
        char name[512] = {0};
        // The name is fetched while the log is still open, and the file is read after closing.
        // Later calls skip this block and return the saved text.
        log_get_file_name(name, sizeof(name));
        log_close();
        m_bOpen = false;
        std::ifstream in(name);
        std::stringstream ss;
        ss << in.rdbuf();
        m_sText = ss.str();
    }
    return m_sText;
}
