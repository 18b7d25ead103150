/* ADTS frames; see adts.h. */
#include "adts.h"

#include <string.h>

#include "media_bits.h"

enum { AAC_ID_SCE = 0, AAC_ID_CPE = 1, AAC_ID_LFE = 3, AAC_ID_PCE = 5, AAC_ID_END = 7 };

int adts_sync(const uint8_t *data, int len)
{
    return data && len >= 2 && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
}

int adts_header_len(const uint8_t *data, int len)
{
    if (len < 7 || !adts_sync(data, len))
        return 0;
    return (data[1] & 0x01) ? 7 : 9;
}

static int header_frame_length(const uint8_t *data)
{
    return ((data[3] & 0x03) << 11) | (data[4] << 3) | (data[5] >> 5);
}

static int header_channel_config(const uint8_t *data)
{
    return ((data[2] & 0x01) << 2) | (data[3] >> 6);
}

int adts_frame_length(const uint8_t *data, int len)
{
    const int header = adts_header_len(data, len);
    if (!header)
        return 0;
    const int n = header_frame_length(data);
    return n >= header && n <= len ? n : 0;
}

int adts_read_header(const uint8_t *data, int len, AdtsHeader *out)
{
    static const int kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                   16000, 12000, 11025, 8000,  7350,  0,     0,     0};
    /* Channels of each configuration: 7 is 7.1, eight channels. */
    static const int kChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};
    const int header = adts_header_len(data, len);
    if (!header || !out)
        return 0;
    AdtsHeader h;
    h.object_type = ((data[2] >> 6) & 0x03) + 1;
    h.rate_index = (data[2] >> 2) & 0x0F;
    h.sample_rate = kRates[h.rate_index];
    h.channel_config = header_channel_config(data);
    h.channels = kChannels[h.channel_config];
    h.frame_length = header_frame_length(data);
    if (h.sample_rate == 0 || h.frame_length < header)
        return 0;
    *out = h;
    return 1;
}

int adts_header_config(const AdtsHeader *h, uint8_t out[2])
{
    const uint16_t asc =
        (uint16_t)((h->object_type << 11) | (h->rate_index << 7) | (h->channel_config << 3));
    out[0] = (uint8_t)(asc >> 8);
    out[1] = (uint8_t)asc;
    return 2;
}

/* Most-significant-bit-first writer into a fixed buffer; writes past its
 * end are counted but dropped, so the caller checks the length. */
typedef struct {
    uint8_t *buf;
    int size;
    int64_t pos;
} BitWriter;

static void put_bits(BitWriter *w, int n, uint32_t v)
{
    for (int i = n - 1; i >= 0; i--, w->pos++) {
        const int64_t byte = w->pos >> 3;
        if (byte >= w->size)
            continue;
        const uint8_t mask = (uint8_t)(0x80 >> (w->pos & 7));
        if ((v >> i) & 1)
            w->buf[byte] |= mask;
        else
            w->buf[byte] &= (uint8_t)~mask;
    }
}

/* Copies an n-bit field, returning its value. */
static uint32_t copy_bits(BitReader *r, BitWriter *w, int n)
{
    const uint32_t v = bits_read(r, n);
    put_bits(w, n, v);
    return v;
}

/* The element's fields from element_instance_tag up to its comment, each
 * copied; the channels they name go to *channels. */
static void copy_pce(BitReader *r, BitWriter *w, int *channels)
{
    copy_bits(r, w, 4 + 2 + 4);                 /* tag, object type, rate index */
    const int front = (int)copy_bits(r, w, 4);
    const int side = (int)copy_bits(r, w, 4);
    const int back = (int)copy_bits(r, w, 4);
    const int lfe = (int)copy_bits(r, w, 2);
    const int assoc = (int)copy_bits(r, w, 3);
    const int cc = (int)copy_bits(r, w, 4);
    if (copy_bits(r, w, 1))
        copy_bits(r, w, 4);                     /* mono mixdown element */
    if (copy_bits(r, w, 1))
        copy_bits(r, w, 4);                     /* stereo mixdown element */
    if (copy_bits(r, w, 1))
        copy_bits(r, w, 3);                     /* matrix mixdown index, pseudo surround */
    int n = 0;
    for (int i = 0; i < front + side + back; i++) {
        n += copy_bits(r, w, 1) ? 2 : 1;        /* is a channel pair */
        copy_bits(r, w, 4);
    }
    for (int i = 0; i < lfe + assoc; i++)
        copy_bits(r, w, 4);
    for (int i = 0; i < cc; i++)
        copy_bits(r, w, 5);                     /* coupling: no channel of its own */
    *channels = n + lfe;
}

int adts_pce_layout(const uint8_t *frame, int len, AacPceLayout *out)
{
    const int frame_len = adts_frame_length(frame, len);
    const int header = adts_header_len(frame, len);
    AdtsHeader h;
    if (!out || frame_len <= header || !adts_read_header(frame, len, &h) || h.channel_config != 0)
        return 0;
    BitReader r;
    bits_init(&r, frame + header, frame_len - header);
    if (bits_read(&r, 3) != AAC_ID_PCE)
        return 0;

    AacPceLayout l;
    memset(&l, 0, sizeof(l));
    BitWriter w = {l.config, AAC_CONFIG_MAX, 0};
    put_bits(&w, 5, (uint32_t)h.object_type);
    put_bits(&w, 4, (uint32_t)h.rate_index);
    put_bits(&w, 4, 0);   /* channel configuration: the element says */
    put_bits(&w, 3, 0);   /* frame length 1024, no core coder, no extension */
    copy_pce(&r, &w, &l.channels);
    /* Both sides align to their own start: the raw data begins on a byte
     * of the frame, the element in the configuration on its third byte. */
    bits_skip(&r, (int)((8 - (r.pos & 7)) & 7));
    const int comment = (int)bits_read(&r, 8);
    bits_skip(&r, 8 * comment);
    put_bits(&w, (int)((8 - (w.pos & 7)) & 7), 0);
    put_bits(&w, 8, 0);   /* the comment is left out */
    if (!bits_ok(&r) || l.channels == 0 || w.pos > 8 * AAC_CONFIG_MAX)
        return 0;
    l.config_len = (int)(w.pos >> 3);
    *out = l;
    return 1;
}

/* The syntactic elements of each channel configuration, in their order
 * (ISO/IEC 14496-3 table 1.19); 0 ends a row. */
static const uint8_t kConfigElements[8][6] = {
    {0},
    {AAC_ID_SCE + 1},
    {AAC_ID_CPE + 1},
    {AAC_ID_SCE + 1, AAC_ID_CPE + 1},
    {AAC_ID_SCE + 1, AAC_ID_CPE + 1, AAC_ID_SCE + 1},
    {AAC_ID_SCE + 1, AAC_ID_CPE + 1, AAC_ID_CPE + 1},
    {AAC_ID_SCE + 1, AAC_ID_CPE + 1, AAC_ID_CPE + 1, AAC_ID_LFE + 1},
    {AAC_ID_SCE + 1, AAC_ID_CPE + 1, AAC_ID_CPE + 1, AAC_ID_CPE + 1, AAC_ID_LFE + 1},
};

/* One channel's stream with no scale factor band: a long window, no
 * sections, no tools, so no spectral data at all. */
static void put_empty_ics(BitWriter *w)
{
    put_bits(w, 8, 100); /* global gain: scales nothing here */
    put_bits(w, 1, 0);   /* ics_reserved_bit */
    put_bits(w, 2, 0);   /* ONLY_LONG_SEQUENCE */
    put_bits(w, 1, 0);   /* window shape */
    put_bits(w, 6, 0);   /* max_sfb */
    put_bits(w, 1, 0);   /* predictor data */
    put_bits(w, 3, 0);   /* pulse, TNS and gain control data */
}

int adts_silent_frame(const uint8_t *like, int len, uint8_t *out, int cap)
{
    if (!out || cap < ADTS_SILENT_FRAME_MAX || adts_frame_length(like, len) == 0)
        return 0;
    const int channel_config = header_channel_config(like);
    if (channel_config == 0)
        return 0;
    memset(out, 0, ADTS_SILENT_FRAME_MAX);
    BitWriter w = {out, ADTS_SILENT_FRAME_MAX, 0};
    put_bits(&w, 28, 0); /* the header, filled in below */
    put_bits(&w, 28, 0);
    int tags[8] = {0};
    for (const uint8_t *e = kConfigElements[channel_config]; *e; e++) {
        const int id = *e - 1;
        put_bits(&w, 3, (uint32_t)id);
        put_bits(&w, 4, (uint32_t)tags[id]++);
        if (id == AAC_ID_CPE) {
            put_bits(&w, 1, 0); /* no common window */
            put_empty_ics(&w);
        }
        put_empty_ics(&w);
    }
    put_bits(&w, 3, AAC_ID_END);
    put_bits(&w, (int)((8 - (w.pos & 7)) & 7), 0);
    const int n = (int)(w.pos >> 3);
    if (n > ADTS_SILENT_FRAME_MAX)
        return 0;
    /* The header of like, without a CRC, with this frame's length and a
     * buffer fullness that says "variable rate". */
    memcpy(out, like, 4);
    out[1] |= 0x01;
    out[3] = (uint8_t)((out[3] & 0xFC) | ((n >> 11) & 0x03));
    out[4] = (uint8_t)(n >> 3);
    out[5] = (uint8_t)(((n & 0x07) << 5) | 0x1F);
    out[6] = 0xFC;
    return n;
}
