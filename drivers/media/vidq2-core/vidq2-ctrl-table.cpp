/*
 * The standard controls: every id the interface defines with its name,
 * type, the range and flags such a control always has, and the fixed
 * choices of the menu controls that have them.
 */
#include <qarno/kernel.h>
#include <qarno/vidq2-ctrls.h>

static const char *const menu_980918[] = {
	"Disabled", "50 Hz", "60 Hz", "Auto", nullptr,
};
static const char *const menu_98091f[] = {
	"None", "Black & White", "Sepia", "Negative", "Emboss", "Sketch", "Sky Blue", "Grass Green", "Skin Whiten", "Vivid", "Aqua", "Art Freeze", "Silhouette", "Solarization", "Antique", "Set Cb/Cr", nullptr,
};
static const char *const menu_990900[] = {
	"MPEG-2 Program Stream", "MPEG-2 Transport Stream", "MPEG-1 System Stream", "MPEG-2 DVD-compatible Stream", "MPEG-1 VCD-compatible Stream", "MPEG-2 SVCD-compatible Stream", nullptr,
};
static const char *const menu_990907[] = {
	"No VBI", "Private Packet, IVTV Format", nullptr,
};
static const char *const menu_990964[] = {
	"44.1 kHz", "48 kHz", "32 kHz", nullptr,
};
static const char *const menu_990965[] = {
	"MPEG-1/2 Layer I", "MPEG-1/2 Layer II", "MPEG-1/2 Layer III", "MPEG-2/4 AAC", "AC-3", nullptr,
};
static const char *const menu_990966[] = {
	"32 kbps", "64 kbps", "96 kbps", "128 kbps", "160 kbps", "192 kbps", "224 kbps", "256 kbps", "288 kbps", "320 kbps", "352 kbps", "384 kbps", "416 kbps", "448 kbps", nullptr,
};
static const char *const menu_990967[] = {
	"32 kbps", "48 kbps", "56 kbps", "64 kbps", "80 kbps", "96 kbps", "112 kbps", "128 kbps", "160 kbps", "192 kbps", "224 kbps", "256 kbps", "320 kbps", "384 kbps", nullptr,
};
static const char *const menu_990968[] = {
	"32 kbps", "40 kbps", "48 kbps", "56 kbps", "64 kbps", "80 kbps", "96 kbps", "112 kbps", "128 kbps", "160 kbps", "192 kbps", "224 kbps", "256 kbps", "320 kbps", nullptr,
};
static const char *const menu_990969[] = {
	"Stereo", "Joint Stereo", "Dual", "Mono", nullptr,
};
static const char *const menu_99096a[] = {
	"Bound 4", "Bound 8", "Bound 12", "Bound 16", nullptr,
};
static const char *const menu_99096b[] = {
	"No Emphasis", "50/15 us", "CCITT J17", nullptr,
};
static const char *const menu_99096c[] = {
	"No CRC", "16-bit CRC", nullptr,
};
static const char *const menu_99096f[] = {
	"32 kbps", "40 kbps", "48 kbps", "56 kbps", "64 kbps", "80 kbps", "96 kbps", "112 kbps", "128 kbps", "160 kbps", "192 kbps", "224 kbps", "256 kbps", "320 kbps", "384 kbps", "448 kbps", "512 kbps", "576 kbps", "640 kbps", nullptr,
};
static const char *const menu_990970[] = {
	"Auto", "Stereo", "Left", "Right", "Mono", "Swapped Stereo", nullptr,
};
static const char *const menu_9909c8[] = {
	"MPEG-1", "MPEG-2", "MPEG-4 AVC", nullptr,
};
static const char *const menu_9909c9[] = {
	"1x1", "4x3", "16x9", "2.21x1", nullptr,
};
static const char *const menu_9909ce[] = {
	"Variable Bitrate", "Constant Bitrate", nullptr,
};
static const char *const menu_9909d8[] = {
	"Separate Buffer", "Joined With 1st Frame", nullptr,
};
static const char *const menu_9909dd[] = {
	"Single", "Max Macroblocks", "Max Bytes", nullptr,
};
static const char *const menu_990a65[] = {
	"CAVLC", "CABAC", nullptr,
};
static const char *const menu_990a67[] = {
	"1", "1b", "1.1", "1.2", "1.3", "2", "2.1", "2.2", "3", "3.1", "3.2", "4", "4.1", "4.2", "5", "5.1", nullptr,
};
static const char *const menu_990a6a[] = {
	"Enabled", "Disabled", "Disabled at Slice Boundary", nullptr,
};
static const char *const menu_990a6b[] = {
	"Baseline", "Constrained Baseline", "Main", "Extended", "High", "High 10", "High 422", "High 444 Predictive", "High 10 Intra", "High 422 Intra", "High 444 Intra", "CAVLC 444 Intra", "Scalable Baseline", "Scalable High", "Scalable High Intra", "Multiview High", nullptr,
};
static const char *const menu_990a6f[] = {
	"Unspecified", "1:1", "12:11", "10:11", "16:11", "40:33", "24:11", "20:11", "32:11", "80:33", "18:11", "15:11", "64:33", "160:99", "4:3", "3:2", "2:1", "Extended SAR", nullptr,
};
static const char *const menu_990a72[] = {
	"Checkerboard", "Column", "Row", "Side by Side", "Top Bottom", "Temporal", nullptr,
};
static const char *const menu_990a74[] = {
	"Interleaved Slices", "Scattered Slices", "Foreground with Leftover", "Box Out", "Raster Scan", "Wipe Scan", "Explicit", nullptr,
};
static const char *const menu_990a95[] = {
	"0", "0b", "1", "2", "3", "3b", "4", "5", nullptr,
};
static const char *const menu_990a96[] = {
	"Simple", "Advanced Simple", "Core", "Simple Scalable", "Advanced Coding Efficency", nullptr,
};
static const char *const menu_9a0901[] = {
	"Auto Mode", "Manual Mode", "Shutter Priority Mode", "Aperture Priority Mode", nullptr,
};
static const char *const menu_9a0914[] = {
	"Manual", "Auto", "Incandescent", "Fluorescent", "Fluorescent H", "Horizon", "Daylight", "Flash", "Cloudy", "Shade", nullptr,
};
static const char *const menu_9a0918[] = {
	"Manual", "Auto", nullptr,
};
static const char *const menu_9a0919[] = {
	"Average", "Center Weighted", "Spot", nullptr,
};
static const char *const menu_9a091a[] = {
	"None", "Backlight", "Beach/Snow", "Candle Light", "Dusk/Dawn", "Fall Colors", "Fireworks", "Landscape", "Night", "Party/Indoor", "Portrait", "Sports", "Sunset", "Text", nullptr,
};
static const char *const menu_9a091f[] = {
	"Auto", "Normal", "Macro", "Infinity", nullptr,
};
static const char *const menu_9b0970[] = {
	"No Preemphasis", "50 Microseconds", "75 Microseconds", nullptr,
};
static const char *const menu_9c0901[] = {
	"Off", "Flash", "Torch", nullptr,
};
static const char *const menu_9c0902[] = {
	"Software", "External", nullptr,
};
static const char *const menu_9d0901[] = {
	"4:4:4", "4:2:2", "4:2:0", "4:1:1", "4:1:0", "Gray", nullptr,
};
static const char *const menu_a00904[] = {
	"DVI-D", "HDMI", nullptr,
};
static const char *const menu_a00905[] = {
	"Automatic", "RGB limited range (16-235)", "RGB full range (0-255)", nullptr,
};

struct std_ctrl {
	u32 id;
	u8 type;
	u32 flags;
	const char *name;
	const char *const *menu;
};

/* Sorted by id. */
static const std_ctrl std_ctrls[] = {
	{ 0x980001, VIDQ2_CTRL_TYPE_CTRL_CLASS, 0, "User Controls", nullptr },
	{ 0x980900, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Brightness", nullptr },
	{ 0x980901, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Contrast", nullptr },
	{ 0x980902, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Saturation", nullptr },
	{ 0x980903, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Hue", nullptr },
	{ 0x980905, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Volume", nullptr },
	{ 0x980906, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Balance", nullptr },
	{ 0x980907, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Bass", nullptr },
	{ 0x980908, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Treble", nullptr },
	{ 0x980909, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Mute", nullptr },
	{ 0x98090a, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Loudness", nullptr },
	{ 0x98090b, VIDQ2_CTRL_TYPE_INTEGER, 0, "Black Level", nullptr },
	{ 0x98090c, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "White Balance, Automatic", nullptr },
	{ 0x98090d, VIDQ2_CTRL_TYPE_INTEGER, 0, "Do White Balance", nullptr },
	{ 0x98090e, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Red Balance", nullptr },
	{ 0x98090f, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Blue Balance", nullptr },
	{ 0x980910, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Gamma", nullptr },
	{ 0x980911, VIDQ2_CTRL_TYPE_INTEGER, 0, "Exposure", nullptr },
	{ 0x980912, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Gain, Automatic", nullptr },
	{ 0x980913, VIDQ2_CTRL_TYPE_INTEGER, 0, "Gain", nullptr },
	{ 0x980914, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Horizontal Flip", nullptr },
	{ 0x980915, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Vertical Flip", nullptr },
	{ 0x980918, VIDQ2_CTRL_TYPE_MENU, 0, "Power Line Frequency", menu_980918 },
	{ 0x980919, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Hue, Automatic", nullptr },
	{ 0x98091a, VIDQ2_CTRL_TYPE_INTEGER, 0, "White Balance Temperature", nullptr },
	{ 0x98091b, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Sharpness", nullptr },
	{ 0x98091c, VIDQ2_CTRL_TYPE_INTEGER, 0, "Backlight Compensation", nullptr },
	{ 0x98091d, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Chroma AGC", nullptr },
	{ 0x98091e, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Color Killer", nullptr },
	{ 0x98091f, VIDQ2_CTRL_TYPE_MENU, 0, "Color Effects", menu_98091f },
	{ 0x980920, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Brightness, Automatic", nullptr },
	{ 0x980921, VIDQ2_CTRL_TYPE_INTEGER, 0, "Band-Stop Filter", nullptr },
	{ 0x980922, VIDQ2_CTRL_TYPE_INTEGER, 0, "Rotate", nullptr },
	{ 0x980923, VIDQ2_CTRL_TYPE_INTEGER, 0, "Background Color", nullptr },
	{ 0x980924, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Chroma Gain", nullptr },
	{ 0x980925, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Illuminator 1", nullptr },
	{ 0x980926, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Illuminator 2", nullptr },
	{ 0x980927, VIDQ2_CTRL_TYPE_INTEGER, 0, "Min Number of Capture Buffers", nullptr },
	{ 0x980928, VIDQ2_CTRL_TYPE_INTEGER, 0, "Min Number of Output Buffers", nullptr },
	{ 0x980929, VIDQ2_CTRL_TYPE_INTEGER, 0, "Alpha Component", nullptr },
	{ 0x98092a, VIDQ2_CTRL_TYPE_INTEGER, 0, "Color Effects, CbCr", nullptr },
	{ 0x990001, VIDQ2_CTRL_TYPE_CTRL_CLASS, 0, "MPEG Encoder Controls", nullptr },
	{ 0x990900, VIDQ2_CTRL_TYPE_MENU, VIDQ2_CTRL_FLAG_UPDATE, "Stream Type", menu_990900 },
	{ 0x990901, VIDQ2_CTRL_TYPE_INTEGER, 0, "Stream PMT Program ID", nullptr },
	{ 0x990902, VIDQ2_CTRL_TYPE_INTEGER, 0, "Stream Audio Program ID", nullptr },
	{ 0x990903, VIDQ2_CTRL_TYPE_INTEGER, 0, "Stream Video Program ID", nullptr },
	{ 0x990904, VIDQ2_CTRL_TYPE_INTEGER, 0, "Stream PCR Program ID", nullptr },
	{ 0x990905, VIDQ2_CTRL_TYPE_INTEGER, 0, "Stream PES Audio ID", nullptr },
	{ 0x990906, VIDQ2_CTRL_TYPE_INTEGER, 0, "Stream PES Video ID", nullptr },
	{ 0x990907, VIDQ2_CTRL_TYPE_MENU, 0, "Stream VBI Format", menu_990907 },
	{ 0x990964, VIDQ2_CTRL_TYPE_MENU, 0, "Audio Sampling Frequency", menu_990964 },
	{ 0x990965, VIDQ2_CTRL_TYPE_MENU, VIDQ2_CTRL_FLAG_UPDATE, "Audio Encoding", menu_990965 },
	{ 0x990966, VIDQ2_CTRL_TYPE_MENU, 0, "Audio Layer I Bitrate", menu_990966 },
	{ 0x990967, VIDQ2_CTRL_TYPE_MENU, 0, "Audio Layer II Bitrate", menu_990967 },
	{ 0x990968, VIDQ2_CTRL_TYPE_MENU, 0, "Audio Layer III Bitrate", menu_990968 },
	{ 0x990969, VIDQ2_CTRL_TYPE_MENU, VIDQ2_CTRL_FLAG_UPDATE, "Audio Stereo Mode", menu_990969 },
	{ 0x99096a, VIDQ2_CTRL_TYPE_MENU, 0, "Audio Stereo Mode Extension", menu_99096a },
	{ 0x99096b, VIDQ2_CTRL_TYPE_MENU, 0, "Audio Emphasis", menu_99096b },
	{ 0x99096c, VIDQ2_CTRL_TYPE_MENU, 0, "Audio CRC", menu_99096c },
	{ 0x99096d, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Audio Mute", nullptr },
	{ 0x99096e, VIDQ2_CTRL_TYPE_INTEGER, 0, "Audio AAC Bitrate", nullptr },
	{ 0x99096f, VIDQ2_CTRL_TYPE_MENU, 0, "Audio AC-3 Bitrate", menu_99096f },
	{ 0x990970, VIDQ2_CTRL_TYPE_MENU, 0, "Audio Playback", menu_990970 },
	{ 0x990971, VIDQ2_CTRL_TYPE_MENU, 0, "Audio Multilingual Playback", menu_990970 },
	{ 0x9909c8, VIDQ2_CTRL_TYPE_MENU, 0, "Video Encoding", menu_9909c8 },
	{ 0x9909c9, VIDQ2_CTRL_TYPE_MENU, 0, "Video Aspect", menu_9909c9 },
	{ 0x9909ca, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_UPDATE, "Video B Frames", nullptr },
	{ 0x9909cb, VIDQ2_CTRL_TYPE_INTEGER, 0, "Video GOP Size", nullptr },
	{ 0x9909cc, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Video GOP Closure", nullptr },
	{ 0x9909cd, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Video Pulldown", nullptr },
	{ 0x9909ce, VIDQ2_CTRL_TYPE_MENU, VIDQ2_CTRL_FLAG_UPDATE, "Video Bitrate Mode", menu_9909ce },
	{ 0x9909cf, VIDQ2_CTRL_TYPE_INTEGER, 0, "Video Bitrate", nullptr },
	{ 0x9909d0, VIDQ2_CTRL_TYPE_INTEGER, 0, "Video Peak Bitrate", nullptr },
	{ 0x9909d1, VIDQ2_CTRL_TYPE_INTEGER, 0, "Video Temporal Decimation", nullptr },
	{ 0x9909d2, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Video Mute", nullptr },
	{ 0x9909d3, VIDQ2_CTRL_TYPE_INTEGER, 0, "Video Mute YUV", nullptr },
	{ 0x9909d4, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Decoder Slice Interface", nullptr },
	{ 0x9909d5, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "MPEG4 Loop Filter Enable", nullptr },
	{ 0x9909d6, VIDQ2_CTRL_TYPE_INTEGER, 0, "Number of Intra Refresh MBs", nullptr },
	{ 0x9909d7, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Frame Level Rate Control Enable", nullptr },
	{ 0x9909d8, VIDQ2_CTRL_TYPE_MENU, 0, "Sequence Header Mode", menu_9909d8 },
	{ 0x9909d9, VIDQ2_CTRL_TYPE_INTEGER, 0, "Max Number of Reference Pics", nullptr },
	{ 0x9909da, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "H264 MB Level Rate Control", nullptr },
	{ 0x9909db, VIDQ2_CTRL_TYPE_INTEGER, 0, "Maximum Bytes in a Slice", nullptr },
	{ 0x9909dc, VIDQ2_CTRL_TYPE_INTEGER, 0, "Number of MBs in a Slice", nullptr },
	{ 0x9909dd, VIDQ2_CTRL_TYPE_MENU, 0, "Slice Partitioning Method", menu_9909dd },
	{ 0x9909de, VIDQ2_CTRL_TYPE_INTEGER, 0, "VBV Buffer Size", nullptr },
	{ 0x9909df, VIDQ2_CTRL_TYPE_INTEGER64, 0, "Video Decoder PTS", nullptr },
	{ 0x9909e0, VIDQ2_CTRL_TYPE_INTEGER64, 0, "Video Decoder Frame Count", nullptr },
	{ 0x9909e1, VIDQ2_CTRL_TYPE_INTEGER, 0, "Initial Delay for VBV Control", nullptr },
	{ 0x990a2c, VIDQ2_CTRL_TYPE_INTEGER, 0, "H263 I-Frame QP Value", nullptr },
	{ 0x990a2d, VIDQ2_CTRL_TYPE_INTEGER, 0, "H263 P-Frame QP Value", nullptr },
	{ 0x990a2e, VIDQ2_CTRL_TYPE_INTEGER, 0, "H263 B-Frame QP Value", nullptr },
	{ 0x990a2f, VIDQ2_CTRL_TYPE_INTEGER, 0, "H263 Minimum QP Value", nullptr },
	{ 0x990a30, VIDQ2_CTRL_TYPE_INTEGER, 0, "H263 Maximum QP Value", nullptr },
	{ 0x990a5e, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 I-Frame QP Value", nullptr },
	{ 0x990a5f, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 P-Frame QP Value", nullptr },
	{ 0x990a60, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 B-Frame QP Value", nullptr },
	{ 0x990a61, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 Minimum QP Value", nullptr },
	{ 0x990a62, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 Maximum QP Value", nullptr },
	{ 0x990a63, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "H264 8x8 Transform Enable", nullptr },
	{ 0x990a64, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 CPB Buffer Size", nullptr },
	{ 0x990a65, VIDQ2_CTRL_TYPE_MENU, 0, "H264 Entropy Mode", menu_990a65 },
	{ 0x990a66, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 I-Frame Period", nullptr },
	{ 0x990a67, VIDQ2_CTRL_TYPE_MENU, 0, "H264 Level", menu_990a67 },
	{ 0x990a68, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 Loop Filter Alpha Offset", nullptr },
	{ 0x990a69, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 Loop Filter Beta Offset", nullptr },
	{ 0x990a6a, VIDQ2_CTRL_TYPE_MENU, 0, "H264 Loop Filter Mode", menu_990a6a },
	{ 0x990a6b, VIDQ2_CTRL_TYPE_MENU, 0, "H264 Profile", menu_990a6b },
	{ 0x990a6c, VIDQ2_CTRL_TYPE_INTEGER, 0, "Vertical Size of SAR", nullptr },
	{ 0x990a6d, VIDQ2_CTRL_TYPE_INTEGER, 0, "Horizontal Size of SAR", nullptr },
	{ 0x990a6e, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Aspect Ratio VUI Enable", nullptr },
	{ 0x990a6f, VIDQ2_CTRL_TYPE_MENU, 0, "VUI Aspect Ratio IDC", menu_990a6f },
	{ 0x990a70, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 Enable Frame Packing SEI", nullptr },
	{ 0x990a71, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 Set Curr. Frame as Frame0", nullptr },
	{ 0x990a72, VIDQ2_CTRL_TYPE_MENU, 0, "H264 FP Arrangement Type", menu_990a72 },
	{ 0x990a73, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 Flexible MB Ordering", nullptr },
	{ 0x990a74, VIDQ2_CTRL_TYPE_MENU, 0, "H264 Map Type for FMO", menu_990a74 },
	{ 0x990a75, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 FMO Number of Slice Groups", nullptr },
	{ 0x990a76, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 FMO Direction of Change", nullptr },
	{ 0x990a77, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 FMO Size of 1st Slice Grp", nullptr },
	{ 0x990a78, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 FMO No. of Consecutive MBs", nullptr },
	{ 0x990a79, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 Arbitrary Slice Ordering", nullptr },
	{ 0x990a7a, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 ASO Slice Order", nullptr },
	{ 0x990a7b, VIDQ2_CTRL_TYPE_INTEGER, 0, "Enable H264 Hierarchical Coding", nullptr },
	{ 0x990a7c, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 Hierarchical Coding Type", nullptr },
	{ 0x990a7d, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 Number of HC Layers", nullptr },
	{ 0x990a7e, VIDQ2_CTRL_TYPE_INTEGER, 0, "H264 Set QP Value for HC Layers", nullptr },
	{ 0x990a90, VIDQ2_CTRL_TYPE_INTEGER, 0, "MPEG4 I-Frame QP Value", nullptr },
	{ 0x990a91, VIDQ2_CTRL_TYPE_INTEGER, 0, "MPEG4 P-Frame QP Value", nullptr },
	{ 0x990a92, VIDQ2_CTRL_TYPE_INTEGER, 0, "MPEG4 B-Frame QP Value", nullptr },
	{ 0x990a93, VIDQ2_CTRL_TYPE_INTEGER, 0, "MPEG4 Minimum QP Value", nullptr },
	{ 0x990a94, VIDQ2_CTRL_TYPE_INTEGER, 0, "MPEG4 Maximum QP Value", nullptr },
	{ 0x990a95, VIDQ2_CTRL_TYPE_MENU, 0, "MPEG4 Level", menu_990a95 },
	{ 0x990a96, VIDQ2_CTRL_TYPE_MENU, 0, "MPEG4 Profile", menu_990a96 },
	{ 0x990a97, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Quarter Pixel Search Enable", nullptr },
	{ 0x9a0001, VIDQ2_CTRL_TYPE_CTRL_CLASS, 0, "Camera Controls", nullptr },
	{ 0x9a0901, VIDQ2_CTRL_TYPE_MENU, 0, "Auto Exposure", menu_9a0901 },
	{ 0x9a0902, VIDQ2_CTRL_TYPE_INTEGER, 0, "Exposure Time, Absolute", nullptr },
	{ 0x9a0903, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Exposure, Dynamic Framerate", nullptr },
	{ 0x9a0904, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_WRITE_ONLY, "Pan, Relative", nullptr },
	{ 0x9a0905, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_WRITE_ONLY, "Tilt, Relative", nullptr },
	{ 0x9a0906, VIDQ2_CTRL_TYPE_BUTTON, 0, "Pan, Reset", nullptr },
	{ 0x9a0907, VIDQ2_CTRL_TYPE_BUTTON, 0, "Tilt, Reset", nullptr },
	{ 0x9a0908, VIDQ2_CTRL_TYPE_INTEGER, 0, "Pan, Absolute", nullptr },
	{ 0x9a0909, VIDQ2_CTRL_TYPE_INTEGER, 0, "Tilt, Absolute", nullptr },
	{ 0x9a090a, VIDQ2_CTRL_TYPE_INTEGER, 0, "Focus, Absolute", nullptr },
	{ 0x9a090b, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_WRITE_ONLY, "Focus, Relative", nullptr },
	{ 0x9a090c, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Focus, Automatic Continuous", nullptr },
	{ 0x9a090d, VIDQ2_CTRL_TYPE_INTEGER, 0, "Zoom, Absolute", nullptr },
	{ 0x9a090e, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_WRITE_ONLY, "Zoom, Relative", nullptr },
	{ 0x9a090f, VIDQ2_CTRL_TYPE_INTEGER, 0, "Zoom, Continuous", nullptr },
	{ 0x9a0910, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Privacy", nullptr },
	{ 0x9a0911, VIDQ2_CTRL_TYPE_INTEGER, 0, "Iris, Absolute", nullptr },
	{ 0x9a0912, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_WRITE_ONLY, "Iris, Relative", nullptr },
	{ 0x9a0913, VIDQ2_CTRL_TYPE_INTEGER_MENU, 0, "Auto Exposure, Bias", nullptr },
	{ 0x9a0914, VIDQ2_CTRL_TYPE_MENU, 0, "White Balance, Auto & Preset", menu_9a0914 },
	{ 0x9a0915, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Wide Dynamic Range", nullptr },
	{ 0x9a0916, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Image Stabilization", nullptr },
	{ 0x9a0917, VIDQ2_CTRL_TYPE_INTEGER_MENU, 0, "ISO Sensitivity", nullptr },
	{ 0x9a0918, VIDQ2_CTRL_TYPE_MENU, 0, "ISO Sensitivity, Auto", menu_9a0918 },
	{ 0x9a0919, VIDQ2_CTRL_TYPE_MENU, 0, "Exposure, Metering Mode", menu_9a0919 },
	{ 0x9a091a, VIDQ2_CTRL_TYPE_MENU, 0, "Scene Mode", menu_9a091a },
	{ 0x9a091b, VIDQ2_CTRL_TYPE_BITMASK, 0, "3A Lock", nullptr },
	{ 0x9a091c, VIDQ2_CTRL_TYPE_BUTTON, 0, "Auto Focus, Start", nullptr },
	{ 0x9a091d, VIDQ2_CTRL_TYPE_BUTTON, 0, "Auto Focus, Stop", nullptr },
	{ 0x9a091e, VIDQ2_CTRL_TYPE_BITMASK, VIDQ2_CTRL_FLAG_READ_ONLY, "Auto Focus, Status", nullptr },
	{ 0x9a091f, VIDQ2_CTRL_TYPE_MENU, 0, "Auto Focus, Range", menu_9a091f },
	{ 0x9b0001, VIDQ2_CTRL_TYPE_CTRL_CLASS, 0, "FM Radio Modulator Controls", nullptr },
	{ 0x9b0901, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "RDS Signal Deviation", nullptr },
	{ 0x9b0902, VIDQ2_CTRL_TYPE_INTEGER, 0, "RDS Program ID", nullptr },
	{ 0x9b0903, VIDQ2_CTRL_TYPE_INTEGER, 0, "RDS Program Type", nullptr },
	{ 0x9b0905, VIDQ2_CTRL_TYPE_STRING, 0, "RDS PS Name", nullptr },
	{ 0x9b0906, VIDQ2_CTRL_TYPE_STRING, 0, "RDS Radio Text", nullptr },
	{ 0x9b0940, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Audio Limiter Feature Enabled", nullptr },
	{ 0x9b0941, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Audio Limiter Release Time", nullptr },
	{ 0x9b0942, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Audio Limiter Deviation", nullptr },
	{ 0x9b0950, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Audio Compression Enabled", nullptr },
	{ 0x9b0951, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Audio Compression Gain", nullptr },
	{ 0x9b0952, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Audio Compression Threshold", nullptr },
	{ 0x9b0953, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Audio Compression Attack Time", nullptr },
	{ 0x9b0954, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Audio Compression Release Time", nullptr },
	{ 0x9b0960, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Pilot Tone Feature Enabled", nullptr },
	{ 0x9b0961, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Pilot Tone Deviation", nullptr },
	{ 0x9b0962, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Pilot Tone Frequency", nullptr },
	{ 0x9b0970, VIDQ2_CTRL_TYPE_MENU, 0, "Pre-Emphasis", menu_9b0970 },
	{ 0x9b0971, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Tune Power Level", nullptr },
	{ 0x9b0972, VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_SLIDER, "Tune Antenna Capacitor", nullptr },
	{ 0x9c0001, VIDQ2_CTRL_TYPE_CTRL_CLASS, 0, "Flash Controls", nullptr },
	{ 0x9c0901, VIDQ2_CTRL_TYPE_MENU, 0, "LED Mode", menu_9c0901 },
	{ 0x9c0902, VIDQ2_CTRL_TYPE_MENU, 0, "Strobe Source", menu_9c0902 },
	{ 0x9c0903, VIDQ2_CTRL_TYPE_BUTTON, 0, "Strobe", nullptr },
	{ 0x9c0904, VIDQ2_CTRL_TYPE_BUTTON, 0, "Stop Strobe", nullptr },
	{ 0x9c0905, VIDQ2_CTRL_TYPE_BOOLEAN, VIDQ2_CTRL_FLAG_READ_ONLY, "Strobe Status", nullptr },
	{ 0x9c0906, VIDQ2_CTRL_TYPE_INTEGER, 0, "Strobe Timeout", nullptr },
	{ 0x9c0907, VIDQ2_CTRL_TYPE_INTEGER, 0, "Intensity, Flash Mode", nullptr },
	{ 0x9c0908, VIDQ2_CTRL_TYPE_INTEGER, 0, "Intensity, Torch Mode", nullptr },
	{ 0x9c0909, VIDQ2_CTRL_TYPE_INTEGER, 0, "Intensity, Indicator", nullptr },
	{ 0x9c090a, VIDQ2_CTRL_TYPE_BITMASK, 0, "Faults", nullptr },
	{ 0x9c090b, VIDQ2_CTRL_TYPE_BOOLEAN, 0, "Charge", nullptr },
	{ 0x9c090c, VIDQ2_CTRL_TYPE_BOOLEAN, VIDQ2_CTRL_FLAG_READ_ONLY, "Ready to Strobe", nullptr },
	{ 0x9d0001, VIDQ2_CTRL_TYPE_CTRL_CLASS, 0, "JPEG Compression Controls", nullptr },
	{ 0x9d0901, VIDQ2_CTRL_TYPE_MENU, 0, "Chroma Subsampling", menu_9d0901 },
	{ 0x9d0902, VIDQ2_CTRL_TYPE_INTEGER, 0, "Restart Interval", nullptr },
	{ 0x9d0903, VIDQ2_CTRL_TYPE_INTEGER, 0, "Compression Quality", nullptr },
	{ 0x9d0904, VIDQ2_CTRL_TYPE_BITMASK, 0, "Active Markers", nullptr },
	{ 0x9e0001, VIDQ2_CTRL_TYPE_CTRL_CLASS, 0, "Image Source Controls", nullptr },
	{ 0x9e0901, VIDQ2_CTRL_TYPE_INTEGER, 0, "Vertical Blanking", nullptr },
	{ 0x9e0902, VIDQ2_CTRL_TYPE_INTEGER, 0, "Horizontal Blanking", nullptr },
	{ 0x9e0903, VIDQ2_CTRL_TYPE_INTEGER, 0, "Analogue Gain", nullptr },
	{ 0x9f0001, VIDQ2_CTRL_TYPE_CTRL_CLASS, 0, "Image Processing Controls", nullptr },
	{ 0x9f0901, VIDQ2_CTRL_TYPE_INTEGER_MENU, 0, "Link Frequency", nullptr },
	{ 0x9f0902, VIDQ2_CTRL_TYPE_INTEGER64, 0, "Pixel Rate", nullptr },
	{ 0x9f0903, VIDQ2_CTRL_TYPE_MENU, 0, "Test Pattern", nullptr },
	{ 0xa00001, VIDQ2_CTRL_TYPE_CTRL_CLASS, 0, "Digital Video Controls", nullptr },
	{ 0xa00901, VIDQ2_CTRL_TYPE_BITMASK, VIDQ2_CTRL_FLAG_READ_ONLY, "Hotplug Present", nullptr },
	{ 0xa00902, VIDQ2_CTRL_TYPE_BITMASK, VIDQ2_CTRL_FLAG_READ_ONLY, "RxSense Present", nullptr },
	{ 0xa00903, VIDQ2_CTRL_TYPE_BITMASK, VIDQ2_CTRL_FLAG_READ_ONLY, "EDID Present", nullptr },
	{ 0xa00904, VIDQ2_CTRL_TYPE_MENU, 0, "Transmit Mode", menu_a00904 },
	{ 0xa00905, VIDQ2_CTRL_TYPE_MENU, 0, "Tx RGB Quantization Range", menu_a00905 },
	{ 0xa00964, VIDQ2_CTRL_TYPE_BITMASK, VIDQ2_CTRL_FLAG_READ_ONLY, "Power Present", nullptr },
	{ 0xa00965, VIDQ2_CTRL_TYPE_MENU, 0, "Rx RGB Quantization Range", menu_a00905 },
};

static const std_ctrl *find_std(u32 id)
{
	size_t lo = 0, hi = ARRAY_SIZE(std_ctrls);
	while (lo < hi) {
		size_t mid = (lo + hi) / 2;
		if (std_ctrls[mid].id == id)
			return &std_ctrls[mid];
		if (std_ctrls[mid].id < id)
			lo = mid + 1;
		else
			hi = mid;
	}
	return nullptr;
}

const char *vidq2_ctrl_get_name(u32 id)
{
	const std_ctrl *c = find_std(id);
	return c ? c->name : nullptr;
}

const char *const *vidq2_ctrl_get_menu(u32 id)
{
	const std_ctrl *c = find_std(id);
	return c ? c->menu : nullptr;
}

unsigned vidq2_std_ctrl_count() { return ARRAY_SIZE(std_ctrls); }

u32 vidq2_std_ctrl_id(unsigned i) { return i < ARRAY_SIZE(std_ctrls) ? std_ctrls[i].id : 0; }

void vidq2_ctrl_fill(u32 id, const char **name, u32 *type, s32 *min, s32 *max, u32 *step, s32 *def, u32 *flags)
{
	const std_ctrl *c = find_std(id);
	*name = c ? c->name : nullptr;
	*flags = 0;
	*type = c ? c->type : VIDQ2_CTRL_TYPE_INTEGER;
	switch (*type) {
	case VIDQ2_CTRL_TYPE_BOOLEAN:
		*min = 0;
		*max = *step = 1;
		break;
	case VIDQ2_CTRL_TYPE_BUTTON:
		*flags |= VIDQ2_CTRL_FLAG_WRITE_ONLY;
		*min = *max = *def = 0;
		*step = 0;
		break;
	case VIDQ2_CTRL_TYPE_CTRL_CLASS:
		*flags |= VIDQ2_CTRL_FLAG_READ_ONLY | VIDQ2_CTRL_FLAG_WRITE_ONLY;
		*min = *max = *def = 0;
		*step = 0;
		break;
	case VIDQ2_CTRL_TYPE_INTEGER64:
		*flags |= VIDQ2_CTRL_FLAG_READ_ONLY;
		if (id == 0x9909df || id == 0x9909e0)
			*flags |= VIDQ2_CTRL_FLAG_VOLATILE;
		*min = *max = *def = 0;
		*step = 0;
		break;
	case VIDQ2_CTRL_TYPE_INTEGER:
		if (id == 0x980923) { /* a 24-bit RGB value */
			*min = 0;
			*max = 0xffffff;
			*step = 1;
		} else if (id == 0x980927 || id == 0x980928) {
			*flags |= VIDQ2_CTRL_FLAG_READ_ONLY;
		}
		break;
	default:
		break;
	}
	if (c)
		*flags |= c->flags;
}
