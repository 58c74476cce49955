// The render's encoders and container, through FFmpeg's libraries: the
// encoder module (encoder_module.h), render.so.  Pictures of the window's
// client area and the file's own sound go in; a container of one video and
// one sound stream comes out, written through a descriptor the caller
// opened.
//
//   .mp4    H.264 4:2:0 and AAC
//   .mkv    H.264 4:2:0 and FLAC, or (lossless) FFV1 RGB and FLAC
//   .webm   VP9 4:2:0 and Opus
//
// Colour: 4:2:0 pictures are BT.709, limited range, and say so.  Each
// pixel of the window becomes a scale × scale block, so at scale 2 and
// more every line of the window covers whole chroma samples and keeps its
// colour; at scale 1 a one-pixel red or blue line shares its chroma with
// its neighbours.
//
// Settings, chosen so that one-pixel lines stay legible and a song renders
// many times faster than it plays, on one core:
//   H.264   libx264, preset "ultrafast" (the speed: no B-frames, CAVLC, no
//           deblocking, which also keeps edges sharp), a constant quantiser
//           of 23 (key frames 20: a one-pixel line stays as drawn), a key
//           frame every 2 s.  A constant quantiser rather than a constant
//           rate factor: the rate factor gives a picture shown again (about
//           one frame in three at 60 fps, as a block takes 23.2 ms) another
//           quantiser than the first time, so x264 codes most of it again;
//           at one quantiser it is nearly all skipped blocks and costs a
//           third of a new picture.
//   VP9     libvpx, realtime deadline, cpu-used 8, constant quality 24,
//           row multithreading, a key frame every 2 s.
//   FFV1    version 3, range coder off (Golomb-Rice: fastest), a key frame
//           every second, slice CRCs; RGB, so a decoded frame is the window
//           bit for bit.
//   AAC     FFmpeg's encoder, fast coder, 192 kbit/s stereo, 128 mono.
//   Opus    libopus at 48 kHz, 160 kbit/s stereo, 96 mono.
//   FLAC    16 bits, or 24 for a file of wider samples.
// AAC and Opus begin with the encoder's delay (priming samples): their
// first packet is stamped before 0, and the muxers write that as the
// stream's start offset (an edit list in MP4, the codec delay in Matroska
// and WebM), so that players drop it and the sound begins with the file's
// first sample at time 0.
#include "backend/render/encoder_module.h"
#include "backend/render/module/mp4_index.h"
#include "backend/render/module/yuv.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace winshim::render {

namespace {

// The video encoder's threads: two where the process may run on two cores
// or more (most of the speed of more, and memory that stays low: each
// thread holds frames of its own), one where it is pinned to one.
int EncoderThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return CPU_COUNT(&set) >= 2 ? 2 : 1;
}

uint64_t CpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
}

// Adds the CPU time of its scope to a counter.
struct Timed {
    explicit Timed(uint64_t *counter) : counter_(counter), start_(CpuNs()) {}
    ~Timed() { *counter_ += CpuNs() - start_; }
    uint64_t *counter_;
    uint64_t start_;
};

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The container's bytes go to the caller's descriptor.  A failed write
// keeps its errno, so that the message says "No space left on device".
struct Output {
    int fd = -1;
    int error = 0;  // errno of the first failed write or seek

    static int Write(void *opaque, uint8_t *buf, int size) {
        auto *out = static_cast<Output *>(opaque);
        int done = 0;
        while (done < size) {
            const ssize_t n = ::write(out->fd, buf + done, static_cast<size_t>(size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                out->error = n < 0 ? errno : ENOSPC;
                return AVERROR(out->error);
            }
            done += static_cast<int>(n);
        }
        return done;
    }
    static int64_t Seek(void *opaque, int64_t offset, int whence) {
        auto *out = static_cast<Output *>(opaque);
        if (whence & AVSEEK_SIZE) {
            struct stat st {};
            return ::fstat(out->fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
        }
        const off_t at = ::lseek(out->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        if (at < 0) {
            out->error = errno;
            return AVERROR(errno);
        }
        return static_cast<int64_t>(at);
    }
};

class AvEncoder {
public:
    ~AvEncoder() {
        swr_free(&swr_);
        if (fifo_) av_audio_fifo_free(fifo_);
        av_frame_free(&picture_);
        av_frame_free(&spare_);
        av_frame_free(&sound_);
        av_packet_free(&packet_);
        avcodec_free_context(&video_);
        avcodec_free_context(&audio_);
        if (format_) {
            if (format_->pb) {
                av_freep(&format_->pb->buffer);
                avio_context_free(&format_->pb);
            }
            avformat_free_context(format_);
        }
    }

    bool Start(int fd, const EncoderSettings &s) {
        settings_ = s;
        out_.fd = fd;
        const char *name = s.container == Container::Mp4 ? "mp4" : s.container == Container::WebM ? "webm" : "matroska";
        if (int r = avformat_alloc_output_context2(&format_, nullptr, name, nullptr); r < 0 || !format_) {
            return Fail("cannot make a " + std::string(name) + " container: " + AvError(r));
        }
        constexpr int kIoBuffer = 1 << 16;
        auto *buffer = static_cast<uint8_t *>(av_malloc(kIoBuffer));
        if (!buffer) return Fail("out of memory");
        format_->pb = avio_alloc_context(buffer, kIoBuffer, 1, &out_, nullptr, Output::Write, Output::Seek);
        if (!format_->pb) {
            av_free(buffer);
            return Fail("out of memory");
        }
        format_->pb->seekable = AVIO_SEEKABLE_NORMAL;

        if (!OpenVideo() || !OpenAudio()) return false;
        packet_ = av_packet_alloc();
        if (!packet_) return Fail("out of memory");
        AVDictionary *options = nullptr;
        if (s.container == Container::Mp4) {
            // In fragments of a second, their index deferred to the first
            // (so that it holds the edit list of AAC's priming); Finish
            // makes one index of them (mp4_index.h).
            av_dict_set(&options, "movflags", "delay_moov", 0);
            av_dict_set(&options, "frag_duration", "1000000", 0);
        }
        const int r = avformat_write_header(format_, &options);
        av_dict_free(&options);
        if (r < 0) return Fail("cannot write the header", r);
        return true;
    }

    bool AddPicture(const uint32_t *pixels, int stride, bool changed) {
        if (failed_) return false;
        {
            Timed t(&times_.convert);
            // A picture like the last (no block was done since) is in the
            // frame already, and goes again as it is: an encoder only reads
            // what it is given, even a frame it still holds.
            if (changed || pictures_ == 0) {
                // A frame the encoder still holds (FFV1 keeps the last one)
                // is not written over: the other of two frames is filled
                // whole instead, not a copy of the held one made first
                // (av_frame_make_writable's way: 1.7 MB a frame for nothing
                // at scale 2) nor a new buffer taken each time.
                if (!av_frame_is_writable(picture_)) {
                    std::swap(picture_, spare_);
                    if (!av_frame_is_writable(picture_) && !NewPicture()) return false;
                }
                if (settings_.lossless) {
                    Scale(pixels, stride);
                } else {
                    const Yuv420 planes{picture_->data[0],     picture_->data[1],     picture_->data[2],
                                        picture_->linesize[0], picture_->linesize[1], picture_->linesize[2]};
                    ToYuv420(pixels, stride, settings_.width, settings_.height, settings_.scale, planes, &scratch_);
                }
            }
        }
        picture_->pts = pictures_++;
        Timed t(&times_.video);
        return Send(video_, vstream_, picture_);
    }

    bool AddSound(const float *frames, size_t count) {
        if (failed_) return false;
        Timed t(&times_.audio);
        while (count > 0) {
            const int n = static_cast<int>(std::min<size_t>(count, 4096));
            if (!Resample(reinterpret_cast<const uint8_t *>(frames), n)) return false;
            frames += static_cast<size_t>(n) * settings_.channels;
            count -= static_cast<size_t>(n);
            if (!DrainFifo(false)) return false;
        }
        return true;
    }

    bool Finish() {
        if (failed_) return false;
        {
            Timed t(&times_.audio);
            if (!Resample(nullptr, 0) || !DrainFifo(true) || !Send(audio_, astream_, nullptr)) return false;
        }
        {
            Timed t(&times_.video);
            if (!Send(video_, vstream_, nullptr)) return false;
        }
        Timed t(&times_.mux);
        if (int r = av_write_trailer(format_); r < 0) return Fail("cannot finish the file", r);
        avio_flush(format_->pb);
        if (format_->pb->error < 0 || out_.error) return Fail("cannot finish the file", format_->pb->error);
        if (settings_.container == Container::Mp4) {
            std::string why;
            if (!IndexFragments(out_.fd, &why)) return Fail(why);
        }
        return true;
    }

    const std::string &Error() const { return error_; }
    EncoderTimes Times() const { return times_; }

private:
    bool Fail(const std::string &what, int code = 0) {
        if (!failed_) {
            failed_ = true;
            if (out_.error) {
                error_ = "write error: " + std::string(std::strerror(out_.error));
            } else {
                error_ = code ? what + ": " + AvError(code) : what;
            }
        }
        return false;
    }

    // ---- video

    bool OpenVideo() {
        const EncoderSettings &s = settings_;
        width_ = s.width * s.scale;
        height_ = s.height * s.scale;
        const bool ffv1 = s.lossless;
        const bool vp9 = s.container == Container::WebM;
        const char *codec_name = ffv1 ? "ffv1" : vp9 ? "libvpx-vp9" : "libx264";
        const AVCodec *codec = avcodec_find_encoder_by_name(codec_name);
        if (!codec) return Fail(std::string("this system's FFmpeg has no ") + codec_name + " encoder");
        video_ = avcodec_alloc_context3(codec);
        if (!video_) return Fail("out of memory");
        // 4:2:0 wants even sizes; the window's sizes at scale 1 may be odd.
        if (!ffv1) {
            width_ = VideoSize(s.width, s.scale);
            height_ = VideoSize(s.height, s.scale);
        }
        video_->width = width_;
        video_->height = height_;
        video_->time_base = AVRational{1, s.fps};
        video_->framerate = AVRational{s.fps, 1};
        video_->sample_aspect_ratio = AVRational{1, 1};
        video_->pix_fmt = ffv1 ? AV_PIX_FMT_0RGB32 : AV_PIX_FMT_YUV420P;
        video_->gop_size = ffv1 ? s.fps : 2 * s.fps;
        if (!ffv1) {
            video_->color_range = AVCOL_RANGE_MPEG;
            video_->colorspace = AVCOL_SPC_BT709;
            video_->color_primaries = AVCOL_PRI_BT709;
            video_->color_trc = AVCOL_TRC_BT709;
        }
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary *options = nullptr;
        if (ffv1) {
            av_dict_set(&options, "level", "3", 0);
            av_dict_set(&options, "coder", "rice", 0);
            av_dict_set(&options, "context", "0", 0);
            av_dict_set(&options, "slicecrc", "1", 0);
            video_->thread_count = 1;
        } else if (vp9) {
            av_dict_set(&options, "deadline", "realtime", 0);
            av_dict_set(&options, "cpu-used", "8", 0);
            av_dict_set(&options, "row-mt", "1", 0);
            av_dict_set(&options, "crf", "24", 0);
            av_dict_set(&options, "lag-in-frames", "0", 0);
            video_->bit_rate = 0;
            video_->thread_count = EncoderThreads();
        } else {
            av_dict_set(&options, "preset", "ultrafast", 0);
            av_dict_set(&options, "qp", "23", 0);
            video_->thread_count = EncoderThreads();
        }
        const int r = avcodec_open2(video_, codec, &options);
        av_dict_free(&options);
        if (r < 0) return Fail(std::string("cannot open the ") + codec_name + " encoder", r);
        vstream_ = avformat_new_stream(format_, nullptr);
        if (!vstream_) return Fail("out of memory");
        vstream_->time_base = video_->time_base;
        vstream_->avg_frame_rate = video_->framerate;
        vstream_->r_frame_rate = video_->framerate;
        vstream_->sample_aspect_ratio = video_->sample_aspect_ratio;
        if (int e = avcodec_parameters_from_context(vstream_->codecpar, video_); e < 0) return Fail("out of memory", e);

        picture_ = av_frame_alloc();
        spare_ = av_frame_alloc();
        return picture_ && spare_ ? NewPicture() : Fail("out of memory");
    }

    // A new buffer for the picture, in the video's format and size.
    bool NewPicture() {
        av_frame_unref(picture_);
        picture_->format = video_->pix_fmt;
        picture_->width = width_;
        picture_->height = height_;
        if (int e = av_frame_get_buffer(picture_, 0); e < 0) return Fail("out of memory", e);
        return true;
    }

    // The picture at the scale, each pixel a scale × scale block, into the
    // frame itself (FFV1: RGB, no even sizes needed).
    void Scale(const uint32_t *pixels, int stride) {
        const int n = settings_.scale, w = settings_.width, h = settings_.height;
        uint8_t *base = picture_->data[0];
        const ptrdiff_t pitch = picture_->linesize[0];
        for (int y = 0; y < h; ++y) {
            const uint32_t *src = pixels + static_cast<ptrdiff_t>(y) * stride;
            auto *first = reinterpret_cast<uint32_t *>(base + static_cast<ptrdiff_t>(y) * n * pitch);
            if (n == 1) {
                std::memcpy(first, src, static_cast<size_t>(w) * 4);
            } else {
                for (int x = 0; x < w; ++x) std::fill_n(first + x * n, n, src[x]);
            }
            for (int k = 1; k < n; ++k) {
                std::memcpy(base + (static_cast<ptrdiff_t>(y) * n + k) * pitch, first, static_cast<size_t>(w * n) * 4);
            }
        }
    }

    // ---- sound

    bool OpenAudio() {
        const EncoderSettings &s = settings_;
        const char *codec_name = s.container == Container::Mp4    ? "aac"
                                 : s.container == Container::WebM ? "libopus"
                                                                  : "flac";
        const AVCodec *codec = avcodec_find_encoder_by_name(codec_name);
        if (!codec) return Fail(std::string("this system's FFmpeg has no ") + codec_name + " encoder");
        audio_ = avcodec_alloc_context3(codec);
        if (!audio_) return Fail("out of memory");
        const bool stereo = s.channels == 2;
        av_channel_layout_default(&audio_->ch_layout, stereo ? 2 : 1);
        int rate = static_cast<int>(s.audio_rate);
        AVSampleFormat sample_format = AV_SAMPLE_FMT_S16;
        if (s.container == Container::Mp4) {
            sample_format = AV_SAMPLE_FMT_FLTP;
            audio_->bit_rate = stereo ? 192000 : 128000;
            rate = SupportedRate(codec, rate);
        } else if (s.container == Container::WebM) {
            sample_format = AV_SAMPLE_FMT_FLT;
            audio_->bit_rate = stereo ? 160000 : 96000;
            rate = 48000;
        } else {
            sample_format = s.wide ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
            if (s.wide) audio_->bits_per_raw_sample = 24;
            if (rate > 655350) rate = 192000;
        }
        audio_->sample_fmt = sample_format;
        audio_->sample_rate = rate;
        audio_->time_base = AVRational{1, rate};
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary *options = nullptr;
        if (s.container == Container::Mp4) {
            // The fast coder, and none of the tools that save bits at low
            // rates (noise substitution, intensity and mid/side stereo,
            // temporal noise shaping): a third less time, the same sound
            // at this rate.
            av_dict_set(&options, "aac_coder", "fast", 0);
            for (const char *tool : {"aac_pns", "aac_is", "aac_ms", "aac_tns"}) av_dict_set(&options, tool, "0", 0);
        }
        const int opened = avcodec_open2(audio_, codec, &options);
        av_dict_free(&options);
        if (int r = opened; r < 0) {
            return Fail(std::string("cannot open the ") + codec_name + " encoder", r);
        }
        astream_ = avformat_new_stream(format_, nullptr);
        if (!astream_) return Fail("out of memory");
        astream_->time_base = audio_->time_base;
        if (int e = avcodec_parameters_from_context(astream_->codecpar, audio_); e < 0) return Fail("out of memory", e);

        AVChannelLayout in_layout{};
        av_channel_layout_default(&in_layout, stereo ? 2 : 1);
        int r = swr_alloc_set_opts2(&swr_, &audio_->ch_layout, sample_format, rate, &in_layout, AV_SAMPLE_FMT_FLT,
                                    static_cast<int>(s.audio_rate), 0, nullptr);
        av_channel_layout_uninit(&in_layout);
        if (r < 0 || swr_init(swr_) < 0) return Fail("cannot convert the sound", r);
        fifo_ = av_audio_fifo_alloc(sample_format, audio_->ch_layout.nb_channels, 8192);
        sound_ = av_frame_alloc();
        if (!fifo_ || !sound_) return Fail("out of memory");
        frame_size_ = audio_->frame_size > 0 ? audio_->frame_size : 4096;
        return true;
    }

    // The rate nearest above `rate` that the codec takes (the file's own when
    // it is one), else its highest.
    static int SupportedRate(const AVCodec *codec, int rate) {
        if (!codec->supported_samplerates) return rate;
        int best = 0, highest = 0;
        for (const int *r = codec->supported_samplerates; *r; ++r) {
            if (*r == rate) return rate;
            highest = std::max(highest, *r);
            if (*r > rate && (best == 0 || *r < best)) best = *r;
        }
        return best ? best : highest;
    }

    // Converts `count` frames (nullptr: what the resampler still holds)
    // into the FIFO.
    bool Resample(const uint8_t *frames, int count) {
        const int room = swr_get_out_samples(swr_, count);
        if (room <= 0) return true;
        if (int r = av_samples_alloc_array_and_samples(&converted_, &converted_lines_, audio_->ch_layout.nb_channels,
                                                       room, audio_->sample_fmt, 0);
            r < 0) {
            return Fail("out of memory", r);
        }
        const uint8_t *in[1] = {frames};
        const int made = swr_convert(swr_, converted_, room, frames ? in : nullptr, count);
        bool ok = made >= 0;
        if (made > 0) ok = av_audio_fifo_write(fifo_, reinterpret_cast<void **>(converted_), made) == made;
        av_freep(&converted_[0]);
        av_freep(&converted_);
        return ok || Fail("cannot convert the sound");
    }

    // Encodes every whole frame the FIFO holds; at the end also the rest.
    bool DrainFifo(bool last) {
        while (av_audio_fifo_size(fifo_) >= frame_size_ || (last && av_audio_fifo_size(fifo_) > 0)) {
            const int n = std::min(frame_size_, av_audio_fifo_size(fifo_));
            av_frame_unref(sound_);
            sound_->nb_samples = n;
            sound_->format = audio_->sample_fmt;
            sound_->sample_rate = audio_->sample_rate;
            if (av_channel_layout_copy(&sound_->ch_layout, &audio_->ch_layout) < 0 ||
                av_frame_get_buffer(sound_, 0) < 0) {
                return Fail("out of memory");
            }
            if (av_audio_fifo_read(fifo_, reinterpret_cast<void **>(sound_->data), n) != n) {
                return Fail("cannot convert the sound");
            }
            sound_->pts = samples_;
            samples_ += n;
            if (!Send(audio_, astream_, sound_)) return false;
        }
        return true;
    }

    // ---- both

    // Encodes `frame` (nullptr: drains the encoder) and writes its packets.
    bool Send(AVCodecContext *codec, AVStream *stream, AVFrame *frame) {
        int r = avcodec_send_frame(codec, frame);
        if (r < 0) return Fail("cannot encode", r);
        for (;;) {
            r = avcodec_receive_packet(codec, packet_);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return Fail("cannot encode", r);
            // WebM keeps Opus's delay as the track's CodecDelay, which a
            // player subtracts from every block's time: the first packet,
            // stamped -delay by the encoder, is written at 0.
            if (codec == audio_ && settings_.container == Container::WebM) {
                packet_->pts += audio_->initial_padding;
                packet_->dts += audio_->initial_padding;
            }
            av_packet_rescale_ts(packet_, codec->time_base, stream->time_base);
            packet_->stream_index = stream->index;
            Timed t(&times_.mux);
            r = av_interleaved_write_frame(format_, packet_);
            if (r < 0 || out_.error) return Fail("cannot write the file", r);
        }
    }

    EncoderSettings settings_;
    Output out_;
    AVFormatContext *format_ = nullptr;
    AVCodecContext *video_ = nullptr, *audio_ = nullptr;
    AVStream *vstream_ = nullptr, *astream_ = nullptr;
    AVFrame *picture_ = nullptr, *spare_ = nullptr, *sound_ = nullptr;
    AVPacket *packet_ = nullptr;
    SwrContext *swr_ = nullptr;
    AVAudioFifo *fifo_ = nullptr;
    uint8_t **converted_ = nullptr;
    int converted_lines_ = 0;
    std::vector<uint32_t> scratch_;
    int width_ = 0, height_ = 0;
    int frame_size_ = 1024;
    int64_t pictures_ = 0, samples_ = 0;
    bool failed_ = false;
    std::string error_;
    EncoderTimes times_;
};

// The table's calls, on the handle that is an AvEncoder.
AvEncoder *Of(EncoderHandle *encoder) { return reinterpret_cast<AvEncoder *>(encoder); }
const AvEncoder *Of(const EncoderHandle *encoder) { return reinterpret_cast<const AvEncoder *>(encoder); }

EncoderHandle *Open(int fd, const EncoderSettings *settings, EncoderError *error) {
    av_log_set_level(AV_LOG_ERROR);
    auto *encoder = new (std::nothrow) AvEncoder();
    std::string why = "out of memory";
    if (encoder && encoder->Start(fd, *settings)) return reinterpret_cast<EncoderHandle *>(encoder);
    if (encoder) why = encoder->Error();
    delete encoder;
    error->line[why.copy(error->line, sizeof error->line - 1)] = '\0';
    return nullptr;
}

bool AddPicture(EncoderHandle *encoder, const uint32_t *pixels, int stride, bool changed) {
    return Of(encoder)->AddPicture(pixels, stride, changed);
}
bool AddSound(EncoderHandle *encoder, const float *frames, size_t count) {
    return Of(encoder)->AddSound(frames, count);
}
bool Finish(EncoderHandle *encoder) { return Of(encoder)->Finish(); }
const char *Error(const EncoderHandle *encoder) { return Of(encoder)->Error().c_str(); }
EncoderTimes Times(const EncoderHandle *encoder) { return Of(encoder)->Times(); }
void Close(EncoderHandle *encoder) { delete Of(encoder); }

const EncoderModule kModule = {
    .version = kEncoderModuleVersion,
    .Open = Open,
    .AddPicture = AddPicture,
    .AddSound = AddSound,
    .Finish = Finish,
    .Error = Error,
    .Times = Times,
    .Close = Close,
};

}  // namespace

}  // namespace winshim::render

// The module's one exported symbol.
extern "C" __attribute__((visibility("default"))) const winshim::render::EncoderModule *
winshim_render_encoder_module() {
    return &winshim::render::kModule;
}
