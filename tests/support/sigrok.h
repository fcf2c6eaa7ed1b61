#pragma once

// sigrok-cli, an independent reader of VCD files with decoders of its own: its annotations
// for a file, one a line as it prints them ("uart-1: 48").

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
