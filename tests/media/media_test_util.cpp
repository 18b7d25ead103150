/*
 * Builds the inputs and expected values for media tests and reads back what was written. The Annex
 * B helpers first locate start codes with scan_nals(), then classify each unit by its header byte
 * to group or pick units. read_avi() walks a file front to back, filling one AviLayout and
 * stopping at the first structural mismatch. Shell tools run through run_command(), on which
 * probe() is built. TempDir and LogCapture tie cleanup to object lifetime, and a LogCapture must
 * outlive the logging it is meant to record.
 */
#include "media_test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

std::string unit_path(const std::string &name)
{
    return std::string(MEDIA_UNITS_DIR) + "/" + name;
}

Bytes read_file(const std::string &path)
{
    // A file that cannot be opened gives an empty result, not an error, so callers check the size.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

long file_size(const std::string &path)
{
    struct stat st;
    // -1 tells a missing file from an empty one, which gives 0.
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

TempDir::TempDir()
{
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/media-test-XXXXXX";
    // mkdtemp() overwrites the X characters in place, so it needs a writable, null-terminated
    // copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // On failure m_sPath stays empty, which the destructor takes as nothing to remove.
    if (mkdtemp(buf.data()))
        m_sPath = buf.data();
}

TempDir::~TempDir()
{
    // The error_code overload reports a failed removal through ec, where the other one would throw
    // out of a destructor.
    std::error_code ec;
    if (getenv("MEDIA_TEST_KEEP_TMP"))
        fprintf(stderr, "kept %s\n", m_sPath.c_str());
    else if (!m_sPath.empty())
        std::filesystem::remove_all(m_sPath, ec);
}

namespace {

struct Nal {
    size_t start;   // start code position
    size_t payload; // header byte position
    size_t end;
};

// Each unit is recorded as running to the end of the stream, and that end is pulled back when the
// next start code turns up. Units therefore touch: joined together they give the stream from the
// first start code on.
std::vector<Nal> scan_nals(const Bytes &es)
{
    std::vector<Nal> out;
    size_t n = es.size();
    for (size_t i = 0; i + 3 <= n; i++) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            // A zero just before 00 00 01 is counted as part of a four-byte start code. For 00 00
            // 00 01 at offset 10 the match is at i = 11, so start is 10 and payload is 14.
            size_t start = (i > 0 && es[i - 1] == 0) ? i - 1 : i;
            if (!out.empty())
                out.back().end = start;
            out.push_back({start, i + 3, n});
            i += 2;
        }
    }
    return out;
}

int nal_type(const Bytes &es, const Nal &u, bool hevc)
{
    // A start code with nothing behind it has no header byte to read; -1 matches none of the type
    // tests below.
    if (u.payload >= u.end)
        return -1;
    // H.265 keeps the type in the six bits below the top one, H.264 in the low five: 0x40 gives 32
    // and 0x67 gives 7.
    return hevc ? (es[u.payload] >> 1) & 0x3F : es[u.payload] & 0x1F;
}

bool is_vcl(int type, bool hevc)
{
    return hevc ? (type >= 0 && type <= 31) : (type >= 1 && type <= 5);
}

// The first slice of a picture: first_mb_in_slice == 0 (ue "1") for H.264,
// first_slice_segment_in_pic_flag for H.265.
bool first_slice(const Bytes &es, const Nal &u, bool hevc)
{
    // The slice header follows a two-byte unit header in H.265 and a one-byte one in H.264; in
    // both, the wanted flag is its top bit.
    size_t bit_byte = u.payload + (hevc ? 2 : 1);
    return bit_byte < u.end && (es[bit_byte] & 0x80);
}

bool starts_au(int type, bool hevc)
{
    // Delimiter, parameter sets and prefix SEI: units that come ahead of a picture's slices, so
    // after a slice they belong to the next picture.
    if (hevc)
        return type == 35 || type == 32 || type == 33 || type == 34 || type == 39;
    return type == 9 || type == 7 || type == 8 || type == 6;
}

bool is_key(int type, bool hevc)
{
    // H.265 types 16 to 21 are the random access pictures (BLA, IDR, CRA); H.264 type 5 is an IDR
    // slice.
    return hevc ? (type >= 16 && type <= 21) : type == 5;
}

} // namespace

std::vector<AccessUnit> split_access_units(const Bytes &es, bool hevc)
{
    std::vector<AccessUnit> aus;
    std::vector<Nal> nals = scan_nals(es);
    bool prev_vcl = false;
    for (const Nal &u : nals) {
        int type = nal_type(es, u, hevc);
        bool vcl = is_vcl(type, hevc);
        // A new access unit needs a slice just before it, so headers gather with the picture they
        // precede. In SPS, PPS, slice, slice, the SPS opens the first unit, the PPS and first
        // slice join it, and the second slice opens another only if it begins a picture.
        bool begin = aus.empty() || (prev_vcl && ((!vcl && starts_au(type, hevc)) ||
                                                  (vcl && first_slice(es, u, hevc))));
        if (begin)
            aus.push_back({Bytes(), false});
        aus.back().data.insert(aus.back().data.end(), es.begin() + u.start, es.begin() + u.end);
        if (is_key(type, hevc))
            aus.back().key = true;
        prev_vcl = vcl;
    }
    return aus;
}

std::vector<AccessUnit> split_m4v_frames(const Bytes &es)
{
    std::vector<AccessUnit> frames;
    Bytes pending;
    size_t n = es.size();
    std::vector<size_t> codes;
    for (size_t i = 0; i + 4 <= n; i++) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            codes.push_back(i);
            i += 2;
        }
    }
    for (size_t k = 0; k < codes.size(); k++) {
        size_t s = codes[k];
        size_t e = k + 1 < codes.size() ? codes[k + 1] : n;
        // Headers pile up here until a VOP closes the frame; any that follow the last VOP are not
        // returned.
        pending.insert(pending.end(), es.begin() + s, es.begin() + e);
        if (es[s + 3] == 0xB6) {
            // The top two bits after the VOP start code are the coding type, 0 being an intra
            // picture.
            bool key = s + 4 < n && (es[s + 4] >> 6) == 0;
            frames.push_back({pending, key});
            pending.clear();
        }
    }
    return frames;
}

std::vector<Bytes> split_adts(const Bytes &es)
{
    std::vector<Bytes> frames;
    size_t i = 0;
    while (i + 7 <= es.size() && es[i] == 0xFF && (es[i + 1] & 0xF0) == 0xF0) {
        // The 13-bit frame length spans three bytes: 0x80, 0x2E, 0x7F give 0 + 368 + 3 = 371.
        size_t len = ((es[i + 3] & 0x03u) << 11) | (es[i + 4] << 3) | (es[i + 5] >> 5);
        // The length counts the header, so under 7 is invalid, and 0 would keep the loop in place
        // forever.
        if (len < 7 || i + len > es.size())
            break;
        frames.emplace_back(es.begin() + i, es.begin() + i + len);
        i += len;
    }
    return frames;
}

Bytes first_nalu_of_type(const Bytes &es, bool hevc, int type)
{
    for (const Nal &u : scan_nals(es)) {
        if (nal_type(es, u, hevc) == type)
            return Bytes(es.begin() + u.start, es.begin() + u.end);
    }
    return Bytes();
}

void BitWriter::u(int n, uint32_t v)
{
    for (int i = n - 1; i >= 0; i--)
        m_bits.push_back((v >> i) & 1);
}

// Exp-Golomb: v + 1 in binary, preceded by one zero fewer than its digits. For v = 3, x is 4 and
// len is 2, giving 00100.
void BitWriter::ue(uint32_t v)
{
    // Widened first so that the largest 32-bit value does not wrap to 0.
    uint64_t x = (uint64_t)v + 1;
    int len = 0;
    while ((x >> len) > 1)
        len++;
    zeros(len);
    for (int i = len; i >= 0; i--)
        m_bits.push_back((x >> i) & 1);
}

void BitWriter::se(int32_t v)
{
    // Positive values map to odd codes and the rest to even ones: 1, -1, 2, -2 become 1, 2, 3, 4.
    ue(v > 0 ? (uint32_t)(2 * (int64_t)v - 1) : (uint32_t)(-2 * (int64_t)v));
}

Bytes BitWriter::rbsp(bool trailing) const
{
    // Works on a copy, so the writer can still be appended to afterwards.
    std::vector<bool> bits = m_bits;
    if (trailing) {
        bits.push_back(1);
        while (bits.size() % 8)
            bits.push_back(0);
    }
    Bytes out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); i++) {
        if (bits[i])
            out[i / 8] |= (uint8_t)(0x80 >> (i % 8));
    }
    return out;
}

// rbsp() does not insert these bytes itself; pass its result through here. 00 00 01 becomes 00 00
// 03 01, and the zero count restarts after each inserted 3.
Bytes BitWriter::add_emulation_prevention(const Bytes &rbsp)
{
    Bytes out;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint16_t le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

namespace {

std::string fourcc_at(const Bytes &f, size_t off)
{
    // Too few bytes give an empty string, which equals no four-character code, so comparisons
    // simply fail.
    return off + 4 <= f.size() ? std::string(f.begin() + off, f.begin() + off + 4) : std::string();
}

// The strh must come before its strf, since the stream type read from it decides which fields the
// format fills.
bool read_strl(const Bytes &f, size_t off, size_t end, AviLayout &avi)
{
    std::string type;
    while (off + 8 <= end) {
        std::string id = fourcc_at(f, off);
        uint32_t len = le32(&f[off + 4]);
        if (off + 8 + len > end)
            return false;
        Bytes payload(f.begin() + off + 8, f.begin() + off + 8 + len);
        if (id == "strh") {
            type = fourcc_at(f, off + 8);
            avi.strl_types.push_back(type);
            (type == "vids" ? avi.video_strh : avi.audio_strh) = payload;
        } else if (id == "strf") {
            (type == "vids" ? avi.video_strf : avi.audio_strf) = payload;
            (type == "vids" ? avi.video_strf_len : avi.audio_strf_len) = len;
        }
        // RIFF chunks are padded to an even length that the size field leaves out: a 5-byte chunk
        // advances 14.
        off += 8 + len + (len & 1);
    }
    return true;
}

bool read_hdrl(const Bytes &f, size_t off, size_t end, AviLayout &avi)
{
    if (fourcc_at(f, off) != "avih" || le32(&f[off + 4]) != 56)
        return false;
    avi.avih.assign(f.begin() + off + 8, f.begin() + off + 64);
    off += 64;
    while (off + 12 <= end) {
        if (fourcc_at(f, off) != "LIST" || fourcc_at(f, off + 8) != "strl")
            return false;
        uint32_t len = le32(&f[off + 4]);
        if (off + 8 + len > end || !read_strl(f, off + 12, off + 8 + len, avi))
            return false;
        off += 8 + len;
    }
    // The stream lists must fill the header list exactly.
    return off == end;
}

} // namespace

AviLayout read_avi(const std::string &path)
{
    AviLayout avi;
    Bytes f = read_file(path);
    avi.file_length = (long)f.size();
    // Returns what was parsed up to the failure, with ok still false.
    auto fail = [&](const char *why) {
        avi.error = why;
        return avi;
    };
    if (f.size() < 24 || fourcc_at(f, 0) != "RIFF" || fourcc_at(f, 8) != "AVI ")
        return fail("no RIFF AVI header");
    avi.riff_size = le32(&f[4]);
    if (fourcc_at(f, 12) != "LIST" || fourcc_at(f, 20) != "hdrl")
        return fail("no hdrl list");
    avi.hdrl_size = le32(&f[16]);
    // A list's size counts from its type tag, here at offset 20.
    size_t hdrl_end = 20 + avi.hdrl_size;
    if (hdrl_end + 12 > f.size() || !read_hdrl(f, 24, hdrl_end, avi))
        return fail("bad hdrl list");
    size_t off = hdrl_end;
    if (fourcc_at(f, off) != "LIST" || fourcc_at(f, off + 8) != "movi")
        return fail("no movi list");
    avi.movi_list_offset = (uint32_t)off;
    avi.movi_size = le32(&f[off + 4]);
    off += 12;
    avi.movi_data_offset = (uint32_t)off;
    // Walks chunk by chunk up to idx1 or the file end without using movi_size, so a test can check
    // that field against movi_end.
    while (off + 8 <= f.size()) {
        std::string id = fourcc_at(f, off);
        if (id == "idx1")
            break;
        uint32_t len = le32(&f[off + 4]);
        if (off + 8 + len > f.size())
            return fail("chunk runs past the end");
        avi.chunks.push_back({id, (uint32_t)off, len});
        off += 8 + len + (len & 1);
    }
    avi.movi_end = (uint32_t)off;
    if (off + 8 <= f.size() && fourcc_at(f, off) == "idx1") {
        avi.has_idx1 = true;
        uint32_t len = le32(&f[off + 4]);
        off += 8;
        // The index must be the last thing in the file and hold whole 16-byte entries: 48 bytes
        // make 3.
        if (off + len != f.size() || len % 16)
            return fail("idx1 size does not match the file");
        for (uint32_t k = 0; k < len / 16; k++, off += 16)
            avi.index.push_back({fourcc_at(f, off), le32(&f[off + 4]), le32(&f[off + 8]), le32(&f[off + 12])});
    }
    avi.ok = true;
    return avi;
}

// status receives pclose()'s raw wait status, or -1 if the command could not be started; compare
// it with 0 rather than with a particular exit code.
std::string run_command(const std::string &cmd, int *status, bool with_stderr)
{
    std::string out;
    FILE *p = popen((cmd + (with_stderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

std::string probe(const std::string &path, const std::string &stream, const std::string &entry,
                  const std::string &options)
{
    int status = 0;
    std::string out = run_command("ffprobe -v error " + options + " -select_streams " + stream + " -show_entries stream=" +
                                      entry + " -of default=nw=1:nk=1 '" + path + "'",
                                  &status, false);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    // The prefix keeps a failed run from matching an expected value.
    return status == 0 ? out : "error: " + out;
}

#include "sys_log.h"

LogCapture::LogCapture()
{
    log_set_level(LOG_TRACE);
    m_bOpen = log_init(m_dir.file("media.log").c_str()) == 0;
    char name[300] = {0};
    // The path is asked of the logger after opening, so text() reads the file the logger names.
    log_get_file_name(name, sizeof(name));
    m_sFile = name;
}

// Members are destroyed after this body, so the log is closed before m_dir removes its directory.
LogCapture::~LogCapture()
{
    if (m_bOpen)
        log_close();
}

std::string LogCapture::text()
{
    if (m_bOpen) {
        log_close();
        // Keeps the destructor from closing the log again; later calls just reread the file.
        m_bOpen = false;
    }
    Bytes b = read_file(m_sFile);
    return std::string(b.begin(), b.end());
}
