/* A sound card for the tests, loaded by libasound from the test configuration: it keeps real
 * time, one period per timer tick, and captures silence; or, told "silent true", it never
 * delivers a frame, as a grabber without a source can; told "s32 true", it takes 32-bit samples
 * only; told "tone true", it captures a 1 kHz tone from the moment (CLOCK_MONOTONIC, ns) that the
 * program it is loaded into puts in its exported tracewell_test_tone_onset_ns, silence before. */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks glibc for its extensions */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

/* Set by a program that wants the tone; absent, the card never sounds one. */
extern long long tracewell_test_tone_onset_ns __attribute__((weak));

/* One opened card. libasound passes the embedded io to the callbacks, and its private_data leads
   back to this struct. test_start sets the clock that both the position and the tone count from;
   test_close frees the struct. */
struct test_pcm
{
    snd_pcm_ioplug_t io;
    int silent;
    int tone;
    /* Frames handed to the reader since the start: frame j was captured at started + j / rate. */
    uint64_t transferred;
    /* Expires once per period while the card runs, which is what wakes a program waiting in poll. */
    int timer_fd;
    /* Nothing is ever written here and the write end stays open, so polling the read end reports
       neither data nor a hangup. */
    int idle_pipe[2];
    struct timespec started;
};

/* Derives the position from the clock instead of counting ticks, so a late or missed tick loses no
   frames. At 48000 Hz, 250000000 ns give 12000 frames. */
static uint64_t elapsed_frames(const struct test_pcm *pcm)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ns = (int64_t)(now.tv_sec - pcm->started.tv_sec) * 1000000000
                       + (now.tv_nsec - pcm->started.tv_nsec);
    return (uint64_t)ns * pcm->io.rate / 1000000000u;
}

/* Restarts the clock and the transfer count together, since test_transfer dates a frame by both. A
   silent card leaves its timer unarmed. */
static int test_start(snd_pcm_ioplug_t *io)
{
    struct test_pcm *pcm = io->private_data;
    clock_gettime(CLOCK_MONOTONIC, &pcm->started);
    pcm->transferred = 0;
    if (pcm->silent)
        return 0;
    /* For example, 1024 frames at 48000 Hz make 21333333 ns. */
    const long long period_ns = (long long)io->period_size * 1000000000 / io->rate;
    /* The first pair is the repeat interval, the second the delay to the first tick; a zero delay
       would leave the timer disarmed. */
    struct itimerspec tick = {{period_ns / 1000000000, period_ns % 1000000000},
                              {period_ns / 1000000000, period_ns % 1000000000}};
    return timerfd_settime(pcm->timer_fd, 0, &tick, NULL) == 0 ? 0 : -errno;
}

/* An all-zero setting disarms the timer, so poll no longer wakes until the next start. */
static int test_stop(snd_pcm_ioplug_t *io)
{
    struct test_pcm *pcm = io->private_data;
    struct itimerspec off;
    memset(&off, 0, sizeof off);
    timerfd_settime(pcm->timer_fd, 0, &off, NULL);
    return 0;
}

/* ioplug expects a position inside the ring buffer, hence the remainder: 12000 elapsed frames in a
   buffer of 4800 are reported as 2400. A silent card stays at 0, so no frame ever becomes
   available. */
static snd_pcm_sframes_t test_pointer(snd_pcm_ioplug_t *io)
{
    struct test_pcm *pcm = io->private_data;
    if (pcm->silent)
        return 0;
    return (snd_pcm_sframes_t)(elapsed_frames(pcm) % io->buffer_size);
}

/* Playback data is dropped but reported as fully taken. Capture areas are silenced first, and the
   tone then overwrites the frames from the onset on. */
static snd_pcm_sframes_t test_transfer(snd_pcm_ioplug_t *io,
                                       const snd_pcm_channel_area_t *areas,
                                       snd_pcm_uframes_t offset,
                                       snd_pcm_uframes_t size)
{
    struct test_pcm *pcm = io->private_data;
    if (io->stream == SND_PCM_STREAM_CAPTURE)
        snd_pcm_areas_silence(areas, offset, io->channels, size, io->format);
    /* An undefined weak symbol has a null address, so the address is tested before the value is
       read. An onset of 0 means no tone yet. */
    const long long onset
            = &tracewell_test_tone_onset_ns
                      ? __atomic_load_n(&tracewell_test_tone_onset_ns, __ATOMIC_ACQUIRE)
                      : 0;
    if (io->stream == SND_PCM_STREAM_CAPTURE && pcm->tone && onset > 0
        && io->format == SND_PCM_FORMAT_S16_LE) {
        const long long started
                = (long long)pcm->started.tv_sec * 1000000000 + pcm->started.tv_nsec;
        /* Each frame is dated by its place in the stream, not by the moment it is read, so a slow
           reader still finds the onset at the right frame. */
        for (snd_pcm_uframes_t k = 0; k < size; ++k) {
            const long long at
                    = started + (long long)((pcm->transferred + k) * 1000000000 / io->rate);
            if (at < onset)
                continue;
            /* The phase counts from the onset, where the sine starts at zero; 250000 ns later it
               is a quarter turn and the sample is 16000. */
            const double phase = 2 * M_PI * 1000.0 * (double)(at - onset) / 1e9;
            const int16_t value = (int16_t)lrint(16000 * sin(phase));
            for (unsigned int c = 0; c < io->channels; ++c) {
                /* first and step are in bits. In interleaved 16-bit stereo, frame 3 of channel 1
                   lies at (16 + 3 * 32) / 8 = byte 14. */
                char *base = (char *)areas[c].addr;
                int16_t *sample
                        = (int16_t *)(base + (areas[c].first + (offset + k) * areas[c].step) / 8);
                *sample = value;
            }
        }
    }
    pcm->transferred += size;
    return (snd_pcm_sframes_t)size;
}

/* A timer descriptor signals POLLIN in both directions, so the event is translated into POLLOUT
   for playback. */
static int test_poll_revents(snd_pcm_ioplug_t *io,
                             struct pollfd *pfd,
                             unsigned int nfds,
                             unsigned short *revents)
{
    struct test_pcm *pcm = io->private_data;
    (void)nfds;
    *revents = 0;
    if (pcm->silent || !(pfd[0].revents & POLLIN))
        return 0;
    /* Reading clears the expiry count; otherwise poll would return at once until the timer is set
       again. EAGAIN means that the count was already taken. */
    uint64_t ticks;
    if (read(pcm->timer_fd, &ticks, sizeof ticks) < 0 && errno != EAGAIN)
        return -errno;
    *revents = io->stream == SND_PCM_STREAM_CAPTURE ? POLLIN : POLLOUT;
    return 0;
}

static int test_close(snd_pcm_ioplug_t *io)
{
    struct test_pcm *pcm = io->private_data;
    close(pcm->timer_fd);
    close(pcm->idle_pipe[0]);
    close(pcm->idle_pipe[1]);
    free(pcm);
    return 0;
}

static const snd_pcm_ioplug_callback_t test_callbacks = {
        .start = test_start,
        .stop = test_stop,
        .pointer = test_pointer,
        .transfer = test_transfer,
        .close = test_close,
        .poll_revents = test_poll_revents,
};

/* Reads the options, builds the card and then narrows what it accepts. Unknown fields and values
   that are not booleans refuse the open. */
SND_PCM_PLUGIN_DEFINE_FUNC(tracewell_test)
{
    snd_config_iterator_t i, next;
    int silent = 0;
    int s32 = 0;
    int tone = 0;
    (void)root;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t *entry = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(entry, &id) < 0)
            continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint"))
            continue;
        if (!strcmp(id, "silent") || !strcmp(id, "s32") || !strcmp(id, "tone")) {
            const int value = snd_config_get_bool(entry);
            if (value < 0)
                return value;
            if (!strcmp(id, "s32"))
                s32 = value;
            else if (!strcmp(id, "tone"))
                tone = value;
            else
                silent = value;
            continue;
        }
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }

    struct test_pcm *pcm = calloc(1, sizeof *pcm);
    if (!pcm)
        return -ENOMEM;
    pcm->silent = silent;
    pcm->tone = tone;
    pcm->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (pcm->timer_fd < 0 || pipe2(pcm->idle_pipe, O_CLOEXEC) < 0) {
        free(pcm);
        return -errno;
    }
    pcm->io.version = SND_PCM_IOPLUG_VERSION;
    pcm->io.name = "Tracewell test card";
    pcm->io.callback = &test_callbacks;
    pcm->io.private_data = pcm;
    /* A silent card polls the idle pipe, so its reader waits until its own timeout. */
    pcm->io.poll_fd = silent ? pcm->idle_pipe[0] : pcm->timer_fd;
    pcm->io.poll_events = POLLIN;
    int err = snd_pcm_ioplug_create(&pcm->io, name, stream, mode);
    if (err < 0) {
        /* Without a created PCM there is nothing to delete, so the descriptors and the struct are
           released directly. */
        test_close(&pcm->io);
        return err;
    }
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    /* Exactly one format is offered, so a program that asks the bare device for the other one is
       refused. */
    const unsigned int format[] = {s32 ? SND_PCM_FORMAT_S32_LE : SND_PCM_FORMAT_S16_LE};
    if ((err = snd_pcm_ioplug_set_param_list(&pcm->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0
        || (err = snd_pcm_ioplug_set_param_list(&pcm->io, SND_PCM_IOPLUG_HW_FORMAT, 1, format)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000))
                   < 0
        || (err = snd_pcm_ioplug_set_param_minmax(
                    &pcm->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20))
                   < 0
        || (err = snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64))
                   < 0) {
        /* Deleting the PCM runs test_close, which frees pcm; it must not be freed again here. */
        snd_pcm_ioplug_delete(&pcm->io);
        return err;
    }
    *pcmp = pcm->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(tracewell_test);
