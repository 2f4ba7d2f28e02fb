// sndtone <out.snd> <tone>... | sndtone <out.snd> -f <file.tones>: a ".snd" sound of tones played
// one after the other. A tone is "<frequency Hz>:<milliseconds>[:<volume 0-1>[:sine|square|triangle]]";
// frequency 0 is silence. A tones file holds tones separated by blanks, and "#" comment lines.

#include "asset_tools/asset_tools.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Builds a sound file from tones given as arguments or listed in a text file. Both sources end up
// as the same list of words; parse_tone turns each into a Tone, splitting at colons and refusing
// trailing characters in numbers, and snd_tones renders them in order. Nothing is written until
// every word has parsed.
bool parse_tone(const std::string& text, asset_tools::Tone* tone) {
    std::stringstream in(text);
    std::string field;
    std::vector<std::string> fields;
    while(std::getline(in, field, ':')) fields.push_back(field);
    if(fields.size() < 2 || fields.size() > 4) return false;
    char* end = nullptr;
    tone->frequency_hz = std::strtod(fields[0].c_str(), &end);
    if(*end || tone->frequency_hz < 0) return false;
    tone->duration_ms = static_cast<uint32_t>(std::strtoul(fields[1].c_str(), &end, 10));
    if(*end) return false;
    if(fields.size() > 2) {
        tone->volume = std::strtod(fields[2].c_str(), &end);
        if(*end || tone->volume < 0 || tone->volume > 1) return false;
    }
    if(fields.size() > 3) {
        if(fields[3] == "square") {
            tone->wave = asset_tools::Wave::Square;
        } else if(fields[3] == "triangle") {
            tone->wave = asset_tools::Wave::Triangle;
        } else if(fields[3] != "sine") {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if(argc < 3) {
        std::fprintf(stderr, "usage: sndtone <out.snd> <Hz>:<ms>[:<volume>[:sine|square|triangle]]...\n");
        return 2;
    }
    std::vector<std::string> words(argv + 2, argv + argc);
    // Only exactly two words starting with "-f" select a tones file; otherwise each word is taken
    // as a tone.
    if(words.size() == 2 && words[0] == "-f") {
        std::ifstream file(words[1]);
        if(!file) {
            std::fprintf(stderr, "sndtone: cannot read %s\n", words[1].c_str());
            return 1;
        }
        words.clear();
        std::string line;
        while(std::getline(file, line)) {
            // A '#' marks a comment only as the first character of a line; later in a line it
            // becomes part of a word and fails as a tone.
            if(line.empty() || line[0] == '#') continue;
            std::stringstream in(line);
            std::string word;
            while(in >> word) words.push_back(word);
        }
    }
    std::vector<asset_tools::Tone> tones;
    for(const std::string& word : words) {
        // A fresh Tone for each word, so volume and wave left out of one tone fall back to the
        // type's defaults instead of the previous tone's values.
        asset_tools::Tone tone;
        if(!parse_tone(word, &tone)) {
            std::fprintf(stderr, "sndtone: bad tone %s\n", word.c_str());
            // A malformed tone counts as wrong usage and exits with 2, even when it came from a
            // file; an unreadable file exits with 1.
            return 2;
        }
        tones.push_back(tone);
    }
    if(!asset_tools::write_file(argv[1], asset_tools::snd_tones(tones))) {
        std::fprintf(stderr, "sndtone: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
