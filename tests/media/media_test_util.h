// Helpers for the media tests: files, elementary stream splitting, a bit
// writer for hand-made headers, an AVI layout reader and ffmpeg runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

std::string unit_path(const std::string &name);
Bytes read_file(const std::string &path);
bool file_exists(const std::string &path);
long file_size(const std::string &path);

// A fresh directory under the system temp dir, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return m_sPath; }
    std::string file(const std::string &name) const { return m_sPath + "/" + name; }

private:
    std::string m_sPath;
};

// Annex B access units (start codes kept), split independently of the
// code under test.
struct AccessUnit {
    Bytes data;
    bool key;
};
std::vector<AccessUnit> split_access_units(const Bytes &es, bool hevc);
// MPEG-4 Part 2 frames: each VOP with the headers before it.
std::vector<AccessUnit> split_m4v_frames(const Bytes &es);
// ADTS frames, headers included.
std::vector<Bytes> split_adts(const Bytes &es);

// Bytes of the first NAL unit of a type (start code included), or empty.
Bytes first_nalu_of_type(const Bytes &es, bool hevc, int type);

// MSB-first writer for hand-made parameter sets.
class BitWriter {
public:
    void u(int n, uint32_t v);
    void ue(uint32_t v);
    void se(int32_t v);
    void zeros(int n) { for (int i = 0; i < n; i++) u(1, 0); }
    // Stop bit and alignment, then the bytes; with emulation prevention
    // inserted when asked.
    Bytes rbsp(bool trailing = true) const;
    static Bytes add_emulation_prevention(const Bytes &rbsp);

private:
    std::vector<bool> m_bits;
};

struct AviIndexEntry {
    std::string id;
    uint32_t flags, offset, size;
};
struct AviChunk {
    std::string id;
    uint32_t offset, size;
};
struct AviLayout {
    bool ok = false;
    std::string error;
    uint32_t riff_size = 0, hdrl_size = 0, movi_size = 0;
    uint32_t movi_list_offset = 0; // position of the media list's "LIST"
    uint32_t movi_data_offset = 0; // position after "movi"
    uint32_t movi_end = 0;         // position after the last chunk
    Bytes avih;
    std::vector<std::string> strl_types; // "vids", "auds"
    Bytes video_strh, video_strf, audio_strh, audio_strf;
    uint32_t video_strf_len = 0, audio_strf_len = 0;
    std::vector<AviChunk> chunks;
    bool has_idx1 = false;
    std::vector<AviIndexEntry> index;
    long file_length = 0;
};
AviLayout read_avi(const std::string &path);

uint32_t le32(const uint8_t *p);
uint16_t le16(const uint8_t *p);

// Runs a shell command; its stdout (and stderr when asked), exit status out.
std::string run_command(const std::string &cmd, int *status, bool with_stderr = true);
// ffprobe of one stream entry, e.g. probe(path, "v:0", "codec_name").
std::string probe(const std::string &path, const std::string &stream, const std::string &entry,
                  const std::string &options = "");

// Captures the process log into a temporary file while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    // Everything logged so far (closes the log).
    std::string text();

private:
    TempDir m_dir;
    std::string m_sFile;
    bool m_bOpen = false;
};
