/*
 * Checks the two ways a content type is found: from the ending of a file name, and from the first
 * bytes of the content. Both tests walk a table of inputs and expected types. The name lookup
 * answers with an empty string when it knows no type, whereas detection gives a type for every
 * input in its table, down to plain text for empty content.
 */
#include "files/content_type.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo {
namespace {

using namespace std::string_literals;

TEST(ContentTypeByExtension, KnowsTheTableAndNothingElse) {
    // Case does not matter (STYLE.CSS), and the part after the last dot decides, so "app.js.map"
    // is JSON and not a script. A name that is all extension, ".css", still counts. A backup name
    // ending in "~" must not pass for the file it was copied from.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"frontPage.css", "text/css; charset=utf-8"},
        {"STYLE.CSS", "text/css; charset=utf-8"},
        {"frontPage.js", "text/javascript; charset=utf-8"},
        {"index.html", "text/html; charset=utf-8"},
        {"old.htm", "text/html; charset=utf-8"},
        {"VelmoLogo.png", "image/png"},
        {"velmo.ico", "image/x-icon"},
        {"a.svg", "image/svg+xml"},
        {"a.json", "application/json"},
        {"readme.txt", "text/plain; charset=utf-8"},
        {"a.jpg", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"a.wasm", "application/wasm"},
        {"a.xml", "text/xml; charset=utf-8"},
        {"a.pdf", "application/pdf"},
        {"a.woff", "font/woff"},
        {"a.woff2", "font/woff2"},
        {"app.js.map", "application/json"},
        {".css", "text/css; charset=utf-8"},
        {"frontPage.css~", ""},
        {"frontPage.js~", ""},
        {"Makefile", ""},
        {"archive.tar.unknown", ""},
        {"trailing.", ""},
    };
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(contentTypeByExtension(name), type) << "name " << name;
    }
}

TEST(DetectContentType, FollowsTheSniffingSignatures) {
    // Literals with NUL bytes need the s suffix, because a std::string made from a plain literal
    // stops at the first NUL. Some literals are split because a hex escape swallows every hex
    // digit after it: in "\x14ftyp" the f would join the number. The first MP4 box is 0x14 = 20
    // bytes long, and its brand "mp41" at offset 16 decides; with "isom" there the type is
    // unknown. Tab, form feed and escape still count as text, but NUL and vertical tab make
    // content binary, unless the NUL stands at index kSniffLength, just behind the bytes examined.
    const std::pair<std::string, std::string_view> cases[] = {
        {"", "text/plain; charset=utf-8"},
        {"body { color: red; }\n", "text/plain; charset=utf-8"},
        {"\xc3\xa9t\xc3\xa9\n", "text/plain; charset=utf-8"},
        {"<!DOCTYPE HTML><html>", "text/html; charset=utf-8"},
        {" \n\t<!doctype html>", "text/html; charset=utf-8"},
        {"<HtMl>", "text/html; charset=utf-8"},
        {"<p>hello", "text/html; charset=utf-8"},
        {"<br >", "text/html; charset=utf-8"},
        {"<!-- note -->", "text/html; charset=utf-8"},
        {"<htmlx>", "text/plain; charset=utf-8"},  // the tag must end
        {"<html", "text/plain; charset=utf-8"},    // ... and something must end it
        {"x <html>", "text/plain; charset=utf-8"},
        {"\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"%PDF-1.7", "application/pdf"},
        {"%!PS-Adobe-3.0", "application/postscript"},
        {"\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
        {"\xFF\xFE\x41\x00"s, "text/plain; charset=utf-16le"},
        {"\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
        {"\x00\x00\x01\x00\x01\x00\x30\x30"s, "image/x-icon"},
        {"\x00\x00\x02\x00"s, "image/x-icon"},
        {"BM\x36\x00"s, "image/bmp"},
        {"GIF87a", "image/gif"},
        {"GIF89a\x01\x00"s, "image/gif"},
        {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
        {"\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR"s, "image/png"},
        {"\xFF\xD8\xFF\xE0", "image/jpeg"},
        {".snd", "audio/basic"},
        {"FORM\x00\x00\x00\x00"
         "AIFF"s,
         "audio/aiff"},
        {"ID3\x03", "audio/mpeg"},
        {"OggS\x00\x02"s, "application/ogg"},
        {"MThd\x00\x00\x00\x06"s, "audio/midi"},
        {"RIFF\x00\x00\x00\x00"
         "AVI "s,
         "video/avi"},
        {"RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave"},
        {"\x00\x00\x00\x14"
         "ftypisom\x00\x00\x02\x00mp41"s,
         "video/mp4"},
        {"\x00\x00\x00\x14"
         "ftypisom\x00\x00\x02\x00isom"s,
         "application/octet-stream"},
        {"\x1A\x45\xDF\xA3", "video/webm"},
        {std::string(34, '\0') + "LP", "application/vnd.ms-fontobject"},
        {"\x00\x01\x00\x00"s, "font/ttf"},
        {"OTTO", "font/otf"},
        {"ttcf", "font/collection"},
        {"wOFF", "font/woff"},
        {"wOF2", "font/woff2"},
        {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
        {"PK\x03\x04", "application/zip"},
        {"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
        {"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
        {"\x00"
         "asm\x01\x00\x00\x00"s,
         "application/wasm"},
        {"text\x00with a NUL"s, "application/octet-stream"},
        {"vertical\x0btab", "application/octet-stream"},
        {"tab\tform\x0c feed\r\nescape\x1b", "text/plain; charset=utf-8"},
        {std::string(kSniffLength, 'a') + "\x00"s, "text/plain; charset=utf-8"},  // too late
    };
    for (const auto& [data, type] : cases) {
        // The data goes into the message, as the table has no names for its rows.
        EXPECT_EQ(detectContentType(data), type) << "data '" << data << "'";
    }
}

}  // namespace
}  // namespace velmo
