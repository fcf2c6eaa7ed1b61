#pragma once

// sigrok-cli, an independent reader of VCD files with decoders of its own: its annotations
// for a file, one a line as it prints them ("uart-1: 48").

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::vector<std::string> SigrokAnnotations(const std::string& vcdPath,
                                                  const std::string& decoder,
                                                  const std::string& annotation) {
    const std::string command =
        "sigrok-cli -I vcd -i '" + vcdPath + "' -P " + decoder + " -A " + annotation + " 2>&1";
    std::vector<std::string> lines;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return lines;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        lines.push_back(text);
    }
    pclose(pipe);
    return lines;
}

// The text after "name-1: " of each line.
inline std::vector<std::string> AnnotationTexts(const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
        const std::size_t colon = line.find(": ");
        texts.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    }
    return texts;
}

// sigrok frames bytes from the first clock edge and lists each byte's bits last first: its
// bits put back in time order and framed from the first AC 53.
inline std::vector<std::uint8_t> SigrokSpiBytes(const std::string& vcd, const std::string& clock,
                                                const std::string& data) {
    const std::vector<std::string> bits = AnnotationTexts(SigrokAnnotations(
        vcd, "spi:clk=" + clock + ":mosi=" + data + ":cpol=0:cpha=0", "spi=mosi-bits"));
    std::string stream;
    for (std::size_t byte = 0; byte + 8 <= bits.size(); byte += 8) {
        for (int bit = 7; bit >= 0; --bit) stream += bits[byte + static_cast<std::size_t>(bit)];
    }
    std::vector<std::uint8_t> bytes;
    const std::size_t from = stream.find("1010110001010011");
    if (from == std::string::npos) return bytes;
    for (std::size_t at = from; at + 8 <= stream.size(); at += 8)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(stream.substr(at, 8), nullptr, 2)));
    return bytes;
}
