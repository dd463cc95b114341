// AVI capture: a RIFF "AVI " file with one video stream, written chunk by chunk while a demo plays, with
// the "idx1" entries kept in a side file and appended when the capture closes. Layout is AVI 1.0.
#include "client/screen/cl_avi.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "client/connection/cl_state.h"
#include "filesystem/FileSystem.h"
#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/LegacyCommands.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"

namespace CL {

namespace {

// Records a playing demo into one AVI file whose state lives in the single global avi. AVI_Open
// resets that state, writes a provisional header to a temporary file and starts the index side
// file. CL_CaptureVideoFrame asks the renderer for pictures, and AVI_WriteVideoFrame appends each
// one it is given and logs an index entry for it. AVI_Close joins the index to the video, rewrites
// the header with the final totals and gives the file its real name. A failed write ends the
// capture through FailCapture, which does not return.
constexpr const char WRITE_FAILED[] = "Failed to write avi file";
constexpr const char BAD_RATE[] = "cl_aviFrameRate must be ≥ 1";
constexpr const char TOP_BREACHED[] = "ERROR: Top of chunkstack breached";
constexpr const char BOTTOM_BREACHED[] = "ERROR: Bottom of chunkstack breached";
constexpr const char WROTE[] = "Wrote %d:%d frames to %s";
constexpr const char NOT_PLAYING[] = "The demo_video command can only be used when playing back demos";
constexpr const char NO_FREE_NAME[] = "no free file names to create video";
constexpr const char WRITING[] = "Writing demo video to %s";
constexpr const char OPENAL_AUDIO[] = "Audio capture is not supported with OpenAL. Set s_useOpenAL to 0 for audio capture";
constexpr int MAX_CHUNKS = 16;
constexpr int AVIIF_KEYFRAME = 16;

struct Capture {
    bool capturing = false;
    FS::File file;
    FS::File index;
    std::string fileName;
    // Bytes in the main file so far. It is 64-bit so that the size check in AVI_WriteVideoFrame
    // can add to it without wrapping.
    int64_t fileSize = 0;
    int moviOffset = 0;
    // Starts at 4 because the "movi" tag counts as part of its list, so it doubles as the next
    // frame's index offset, measured from that tag.
    int moviSize = 0;
    int indexEntries = 0;
    int frames = 0;
    // Grows with the largest frame seen. The header written at open holds 0 here, and the one
    // written at close has the real value.
    int maxFrameSize = 0;
    int frameRate = 0;
    int framePeriod = 0;
    bool motionJpeg = false;
    int width = 0;
    int height = 0;
    std::vector<unsigned char> captureBuffer;
    std::vector<unsigned char> encodeBuffer;
};
Capture avi;

// The header under construction, with the offsets of the chunks still open.
class HeaderWriter {
public:
    void Tag(const char* tag) { bytes.insert(bytes.end(), tag, tag + 4); }
    void U32(uint32_t value) {
        for (int i = 0; i < 4; i++) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
    void U16(uint16_t value) {
        bytes.push_back(static_cast<unsigned char>(value));
        bytes.push_back(static_cast<unsigned char>(value >> 8));
    }
    // Writes a zero as the chunk's size and remembers where it sits. The matching Close fills it
    // in, so chunks must be closed in reverse order of opening.
    void Open(const char* tag) {
        if (depth == MAX_CHUNKS) Sys::Drop(TOP_BREACHED);
        Tag(tag);
        stack[depth++] = bytes.size();
        U32(0);
    }
    void Close() {
        if (depth == 0) Sys::Drop(BOTTOM_BREACHED);
        size_t at = stack[--depth];
        // The size covers only what follows the size field, hence the 4 taken off. For "avih",
        // fourteen 4-byte values give 56.
        uint32_t size = static_cast<uint32_t>(bytes.size() - at - 4);
        for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<unsigned char>(size >> (8 * i));
    }
    std::vector<unsigned char> bytes;

private:
    size_t stack[MAX_CHUNKS] = {};
    int depth = 0;
};

// A failed capture leaves no file behind: neither a cut-off video nor its index.
[[noreturn]] void FailCapture() {
    // Cleared before anything else, so that frames arriving after the drop are ignored by
    // AVI_WriteVideoFrame.
    avi.capturing = false;
    std::error_code ignored;
    FS::HomePath::AbandonTemporary(avi.file, avi.fileName, ignored);
    avi.index = FS::File();
    FS::HomePath::DeleteFile(avi.fileName + ".index.dat", ignored);
    Sys::Drop(WRITE_FAILED);
}

// Does not return on an error, so callers may update their counters after it without a check.
// avi.fileName must already be set, because the cleanup uses it.
void Write(const FS::File& file, const void* data, size_t length) {
    std::error_code err;
    file.Write(data, length, err);
    if (err) FailCapture();
}

// The whole header up to the "movi" tag; the "movi" list stays open (its size is patched at close).
std::vector<unsigned char> BuildHeader() {
    HeaderWriter h;
    h.Open("RIFF");
    h.Tag("AVI ");
    h.Open("LIST");
    h.Tag("hdrl");
    h.Open("avih");
    h.U32(avi.framePeriod);
    h.U32(avi.frameRate * avi.maxFrameSize);
    h.U32(0);
    h.U32(0x110);
    h.U32(avi.frames);
    h.U32(0);
    h.U32(1);
    h.U32(avi.maxFrameSize);
    h.U32(avi.width);
    h.U32(avi.height);
    for (int i = 0; i < 4; i++) h.U32(0);
    h.Close();
    h.Open("LIST");
    h.Tag("strl");
    h.Open("strh");
    h.Tag("vids");
    // Both branches add four bytes, which keeps the header's length the same for either format.
    if (avi.motionJpeg) h.Tag("MJPG");
    else h.U32(0);
    h.U32(0);
    h.U32(0);
    h.U32(0);
    h.U32(1);
    // The rate is stored as a fraction over the 1 written just before it, so 25 means 25 frames
    // per second.
    h.U32(avi.frameRate);
    h.U32(0);
    h.U32(avi.frames);
    h.U32(avi.maxFrameSize);
    h.U32(0xFFFFFFFF);
    h.U32(0);
    h.U16(0);
    h.U16(0);
    h.U16(static_cast<uint16_t>(avi.width));
    h.U16(static_cast<uint16_t>(avi.height));
    h.Close();
    h.Open("strf");
    h.U32(40);
    h.U32(avi.width);
    h.U32(avi.height);
    h.U16(1);
    h.U16(24);
    if (avi.motionJpeg) h.Tag("MJPG");
    else h.U32(0);
    h.U32(avi.width * avi.height * (avi.motionJpeg ? 1 : 3));
    for (int i = 0; i < 4; i++) h.U32(0);
    h.Close();
    h.Close();
    h.Close();
    // Written without Open because the frames are not in this buffer: the size comes from the
    // running moviSize.
    h.Tag("LIST");
    h.U32(avi.moviSize);
    avi.moviOffset = static_cast<int>(h.bytes.size());
    h.Tag("movi");
    // The RIFF chunk is closed by hand: its size is the whole file's.
    uint32_t riff = static_cast<uint32_t>(std::max<int64_t>(avi.fileSize, static_cast<int64_t>(h.bytes.size())) - 8);
    // At open fileSize is still 0, so the header's own 224 bytes count and 216 is stored. At close
    // fileSize already includes the frames and the index.
    for (int i = 0; i < 4; i++) h.bytes[4 + i] = static_cast<unsigned char>(riff >> (8 * i));
    return h.bytes;
}

void PutU32(std::vector<unsigned char>& out, uint32_t value) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

class DemoVideoCmd : public Cmd::StaticCmd {
public:
    DemoVideoCmd() : Cmd::StaticCmd("demo_video", Cmd::SYSTEM, "Begins recording a video from the current demo") {}
    void Run(const Cmd::Args& args) const override {
        if (args.Argc() > 2) {
            PrintUsage(args, "[filename]");
            return;
        }
        if (!clc.demoplaying) {
            Log::Notice(NOT_PLAYING);
            return;
        }
        std::string path;
        if (args.Argc() == 2) {
            path = Str::Sprintf("videos/%s.avi", args.Argv(1));
        } else {
            // Takes the first free number from 0000 to 9999. A name given as an argument is used
            // without this check.
            for (int i = 0; i <= 9999 && path.empty(); i++) {
                std::string candidate = Str::Sprintf("videos/%s-%04d.avi", clc.demoName, i);
                if (!FS::HomePath::FileExists(candidate)) path = candidate;
            }
            if (path.empty()) {
                Log::Warn(NO_FREE_NAME);
                return;
            }
        }
        Log::Notice(WRITING, path);
        AVI_Open(path);
    }
};
DemoVideoCmd demoVideoCmd;

class DemoVideoStopCmd : public Cmd::StaticCmd {
public:
    DemoVideoStopCmd() : Cmd::StaticCmd("demo_video_stop", Cmd::SYSTEM, "Stops recording a video") {}
    void Run(const Cmd::Args&) const override { AVI_Close(); }
};
DemoVideoStopCmd demoVideoStopCmd;

} // namespace

bool AVI_Open(const std::string& path) {
    if (avi.capturing) return false;
    // Clears the counters of the previous capture, which AVI_Close leaves in place.
    avi = Capture{};
    CL_RegisterAviCvars();
    if (cl_aviFrameRate->intValue < 1) {
        Log::Warn(BAD_RATE);
        return false;
    }
    std::error_code err;
    // Written beside its name, which it takes only when closed whole.
    avi.file = FS::HomePath::OpenTemporary(path, err);
    if (err) return false;
    avi.index = FS::HomePath::OpenWrite(path + ".index.dat", err);
    if (err) {
        FS::HomePath::AbandonTemporary(avi.file, path, err);
        return false;
    }
    // Set before the first Write, since FailCapture needs the name to remove both files.
    avi.fileName = path;
    avi.frameRate = cl_aviFrameRate->intValue;
    // Microseconds per frame, rounded down: 25 gives 40000 and 30 gives 33333. The check for a
    // rate below 1 keeps this from dividing by zero.
    avi.framePeriod = 1000000 / avi.frameRate;
    avi.motionJpeg = cl_aviMotionJpeg->intValue != 0;
    avi.width = std::max(cls.glconfig.vidWidth, 1);
    avi.height = std::max(cls.glconfig.vidHeight, 1);
    // Leaves 15 spare bytes per row and 15 more at the end: 640 by 480 gives 1935 * 480 + 15 =
    // 928815 bytes.
    avi.captureBuffer.assign(static_cast<size_t>(avi.width * 3 + 15) * avi.height + 15, 0);
    // Raw AVI rows are padded to a multiple of 4 bytes, so a width of 641 takes 1924 bytes a row
    // instead of 1923.
    avi.encodeBuffer.assign(static_cast<size_t>((avi.width * 3 + 3) & ~3) * avi.height, 0);
    legacyCvar_t* initSound = Cvar_Find("s_initsound");
    if (initSound && initSound->intValue && Br_stricmp(Cvar::GetValue("s_backend").c_str(), "OpenAL") == 0) Log::Warn(OPENAL_AUDIO);

    avi.moviSize = 4;
    std::vector<unsigned char> header = BuildHeader();
    Write(avi.file, header.data(), header.size());
    avi.fileSize = static_cast<int64_t>(header.size());
    // The four zero bytes hold the place of the index size, which AVI_Close writes at offset 4.
    std::vector<unsigned char> indexHeader = {'i', 'd', 'x', '1', 0, 0, 0, 0};
    Write(avi.index, indexHeader.data(), indexHeader.size());
    // Set only after both files have their opening bytes, so a capture that could not start is not
    // seen as running.
    avi.capturing = true;
    return true;
}

void AVI_WriteVideoFrame(const unsigned char* data, int size) {
    if (!avi.capturing || size < 0) return;
    // RIFF chunks start on even offsets, so an odd frame gets one filler byte. A frame of 1001
    // bytes takes 1002 plus 8 for tag and size, moving moviSize from 4 to 1014.
    int64_t padded = size + (size & 1);
    // Counts the index as well, with 16 bytes for each entry including this frame's, because
    // AVI_Close appends it to the same file.
    if (avi.fileSize + padded + 16 * static_cast<int64_t>(avi.indexEntries + 1) + 14 > std::numeric_limits<int32_t>::max()) {
        // Each further 2 GiB part gets one more "_" after the name.
        std::string next = avi.fileName + "_";
        AVI_Close();
        // The frame that did not fit becomes the first of the new part. If that part cannot be
        // opened, the frame is dropped and recording ends.
        if (!AVI_Open(next)) return;
    }
    std::vector<unsigned char> chunk = {'0', '0', 'd', 'c'};
    PutU32(chunk, static_cast<uint32_t>(size));
    chunk.insert(chunk.end(), data, data + size);
    if (size & 1) chunk.push_back(0);
    Write(avi.file, chunk.data(), chunk.size());
    int offset = avi.moviSize;
    avi.fileSize += padded + 8;
    avi.moviSize += static_cast<int>(padded + 8);
    avi.frames++;
    avi.maxFrameSize = std::max(avi.maxFrameSize, size);
    std::vector<unsigned char> entry = {'0', '0', 'd', 'c'};
    // Each frame is a complete picture, JPEG or raw, so each entry is marked as a key frame.
    PutU32(entry, AVIIF_KEYFRAME);
    PutU32(entry, static_cast<uint32_t>(offset));
    // The size without the filler byte, the same value as in the chunk itself.
    PutU32(entry, static_cast<uint32_t>(size));
    Write(avi.index, entry.data(), entry.size());
    avi.indexEntries++;
}

bool AVI_Close() {
    if (!avi.capturing) return false;
    avi.capturing = false;
    uint32_t indexSize = 16 * static_cast<uint32_t>(avi.indexEntries);
    std::vector<unsigned char> size;
    PutU32(size, indexSize);
    std::fseek(avi.index.GetHandle(), 4, SEEK_SET);
    Write(avi.index, size.data(), size.size());
    // The write handle is given up before the side file is opened again for reading.
    avi.index = FS::File();
    std::error_code err;
    FS::File index = FS::HomePath::OpenRead(avi.fileName + ".index.dat", err);
    if (err) FailCapture();
    // The video file has only been written in sequence, so its position is at the end and the
    // index lands right behind the last frame.
    index.CopyTo(avi.file, err);
    if (err) FailCapture();
    index = FS::File();
    FS::HomePath::DeleteFile(avi.fileName + ".index.dat", err);
    // Must come before BuildHeader, which derives the RIFF size from it. The 8 is the "idx1" tag
    // and its size.
    avi.fileSize += 8 + indexSize;

    std::vector<unsigned char> header = BuildHeader();
    std::fflush(avi.file.GetHandle());
    std::fseek(avi.file.GetHandle(), 0, SEEK_SET);
    Write(avi.file, header.data(), header.size());
    FS::HomePath::CommitTemporary(avi.file, avi.fileName, err);
    if (err) Sys::Drop(WRITE_FAILED);
    Log::Notice(WROTE, avi.frames, 0, avi.fileName);
    avi.captureBuffer = {};
    avi.encodeBuffer = {};
    return true;
}

bool CL_VideoRecording() { return avi.capturing; }

void CL_WriteAVIVideoFrame(const unsigned char* data, int size) { AVI_WriteVideoFrame(data, size); }

int CL_CaptureVideoFrame(int msec) {
    // Returning msec unchanged leaves the client's frame time alone. The test for a zero rate also
    // protects the division below.
    if (!avi.capturing || cls.state != CA_ACTIVE || cl_aviFrameRate->intValue == 0 || msec == 0) return msec;
    re.TakeVideoFrame(avi.width, avi.height, avi.captureBuffer.data(), avi.encodeBuffer.data(), avi.motionJpeg);
    float timescale = Cvar_GetFloat("timescale");
    // Fixes the frame time so that game time follows the video and not the real clock. A rate of
    // 30 at timescale 1 gives 33.3, rounded up to 34, and 25 at timescale 0.5 gives 20. The lower
    // bound of 1 matters when timescale is 0.
    return std::max(1, static_cast<int>(std::ceil(1000.0f / static_cast<float>(cl_aviFrameRate->intValue) * timescale)));
}

} // namespace CL
