/* Recorder: the open part of a recording, shared by the recorder's two
 * sources and by no one else: recorder.cpp writes the streams into it,
 * recorder_file.cpp opens, describes, splits and closes it.
 *
 * Threads: everything here is the recorder's thread's (start's while it
 * resets a recording, before that thread runs); no lock guards it. */
#ifndef SRTCLIENT_RECORDER_FILE_H
#define SRTCLIENT_RECORDER_FILE_H

#include <stdint.h>

#include <functional>
#include <queue>
#include <vector>

#include <QString>

#include "avi_write.h"
#include "media_codec.h"
#include "recorder.h"

const int64_t kTicks = 90000; /* time stamps are 90 kHz */

inline bool isH26x(int codec)
{
    return codec == VIDEO_CODEC_H264 || codec == VIDEO_CODEC_H265;
}

struct Recorder::File {
    avi_file_context *ctx = nullptr;
    QString path;
    bool video = false;
    bool audio = false;
    bool rateKnown = false;
    bool rateStated = false;         /* the rate is the headers', not the time stamps' */
    double frameTicks = 0;           /* a picture of the file's rate, once known */
    bool needKey = true;
    bool videoStarted = false;
    bool skipLeading = false;        /* after a key frame with nothing before it */
    int64_t keyPts = 0;              /* that key frame's time */
    int64_t startPts = 0;            /* the first picture's time: sound before it is left out */
    /* Where the file's sound ends in the stream's time: from its first
     * picture (or, without pictures, its first sound frame) on, a frame's
     * length for each sound frame written, silence included. */
    double soundEnd = 0;
    bool soundPlaced = false;
    /* Where pictures the source never sent go (placeSkipped): from the
     * file's first key frame with a known rate on, the pictures in file
     * order (slotted), their places at the file's rate counted from that
     * key frame, those not yet passed in display order (places) and those
     * passed (shown), what is missing up to the last one passed and the
     * empty chunks written for it. */
    bool slotsStarted = false;
    int64_t slotPts = 0;
    int64_t slotted = 0;
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<int64_t>> places;
    int64_t shown = 0;
    int64_t missing = 0;
    int64_t filled = 0;
    int frames = 0;
    int audioFrames = 0;
    int sampleRate = 0;
    int64_t maxFrames = INT64_MAX;   /* set when the recording ends */
    int64_t maxAudio = INT64_MAX;
};

#endif
