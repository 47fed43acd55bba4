#pragma once

// The editor's JPEG pictures, embedded by ArtworkGenerator into the generated Artwork.cpp.
// Decode with juce::ImageCache::getFromMemory (artwork::linkOffJpeg, artwork::linkOffJpegSize) and so on.
namespace artwork
{
// 260 x 21: bracket joining the two channel groups to the LINK switch.
extern const unsigned char linkBracketJpeg[];
extern const int linkBracketJpegSize;

// 60 x 24: LINK switch, off and on.
extern const unsigned char linkOffJpeg[];
extern const int linkOffJpegSize;
extern const unsigned char linkOnJpeg[];
extern const int linkOnJpegSize;

// 24 x 23: bypass switch, off and on.
extern const unsigned char bypassOffJpeg[];
extern const int bypassOffJpegSize;
extern const unsigned char bypassOnJpeg[];
extern const int bypassOnJpegSize;

// 1 x 8: one column of a level meter's bar, stretched to the level.
extern const unsigned char meterBarJpeg[];
extern const int meterBarJpegSize;

// 242 x 94: heading and the two channels' dB scales drawn around the meter bars.
extern const unsigned char meterScaleJpeg[];
extern const int meterScaleJpegSize;
} // namespace artwork
