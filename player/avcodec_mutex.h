/* Process-wide serialisation of codec opening and the hardware decoder budget.
 *
 * The mutexes below are created during static initialisation, before main,
 * and live for the whole process. Any thread may call these functions.
 */
#ifndef SRTCLIENT_AVCODEC_MUTEX_H
#define SRTCLIENT_AVCODEC_MUTEX_H

#ifdef __cplusplus
extern "C" {
#endif

#include <libavcodec/avcodec.h>

/* Serialises avcodec_open2 and avcodec_close for every codec context. */
extern void *g_avcodec_mutex;
/* Guards g_hw_decoder_nums. */
extern void *g_hw_decoder_mutex;
/* At most this many video decoders hold a hardware device at once; constant. */
extern unsigned int g_hw_decoder_max;
/* Decoders currently holding a hardware device; guarded by g_hw_decoder_mutex. */
extern unsigned int g_hw_decoder_nums;

/* avcodec_open2(ctx, codec, options) under g_avcodec_mutex; returns its result. */
int avcodec_thread_open(AVCodecContext *ctx, const AVCodec *codec, AVDictionary **options);
/* avcodec_close(ctx) under g_avcodec_mutex; returns its result. */
int avcodec_thread_close(AVCodecContext *ctx);

/* Sends libav*'s own messages to the process log at DEBUG instead of the
 * terminal: a live stream makes the decoders report every unit that holds no
 * picture (parameter sets arrive as units of their own), several a second.
 * Call once at start-up, before decoding begins. */
void avcodec_log_to_process_log(void);

#ifdef __cplusplus
}
#endif

#endif
