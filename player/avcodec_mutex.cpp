/* The codec-open mutex and the hardware decoder budget, shared by every
 * decoder of every player in the process. */
#include "avcodec_mutex.h"

#include "sys_log.h"
#include "sys_os.h"

#include <stdarg.h>
#include <string.h>

extern "C" {
#include <libavutil/log.h>
}

/* Created during static initialisation so that no decoder, whichever thread
 * opens it first, can race the creation. They live until the process ends. */
void *g_avcodec_mutex = sys_os_create_mutex();
void *g_hw_decoder_mutex = sys_os_create_mutex();
unsigned int g_hw_decoder_max = 2;
unsigned int g_hw_decoder_nums = 0;

extern "C" int avcodec_thread_open(AVCodecContext *ctx, const AVCodec *codec, AVDictionary **options)
{
    sys_os_mutex_enter(g_avcodec_mutex);
    int ret = avcodec_open2(ctx, codec, options);
    sys_os_mutex_leave(g_avcodec_mutex);
    return ret;
}

extern "C" int avcodec_thread_close(AVCodecContext *ctx)
{
    sys_os_mutex_enter(g_avcodec_mutex);
    int ret = avcodec_close(ctx);
    sys_os_mutex_leave(g_avcodec_mutex);
    return ret;
}

static void avcodec_log_callback(void *avcl, int level, const char *fmt, va_list vl)
{
    if (level > av_log_get_level())
        return;
    char line[1024];
    int print_prefix = 1;
    av_log_format_line(avcl, level, fmt, vl, line, (int)sizeof(line), &print_prefix);
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = '\0';
    if (n > 0)
        log_print(LOG_DBG, "%s, %s\r\n", "libav", line);
}

void avcodec_log_to_process_log(void)
{
    av_log_set_callback(avcodec_log_callback);
}
