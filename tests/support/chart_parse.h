// Reading the charts the report writes, for the chart tests: the JSON data
// block, number arrays in it, and the SVG text labels with their positions.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace ts {

// The chart's data block (the JSON text of its application/json script).
inline std::string data_block(const std::string &chart) {
    size_t at = chart.find("<script type=\"application/json\"");
    if (at == std::string::npos) return "";
    at = chart.find('>', at) + 1;
    return chart.substr(at, chart.find("</script>", at) - at);
}

// The numbers of the first "key":[...] at or after `from` in a JSON text
// (empty when absent or null).
inline std::vector<double> json_numbers(const std::string &json, const std::string &key, size_t from = 0) {
    std::vector<double> out;
    size_t at = json.find("\"" + key + "\":[", from);
    if (at == std::string::npos) return out;
    const char *p = json.c_str() + at + key.size() + 4;
    while (*p && *p != ']') {
        char *end = nullptr;
        out.push_back(std::strtod(p, &end));
        p = end;
        if (*p == ',') ++p;
    }
    return out;
}

struct svg_label {
    double x, y;
    std::string text;
};

// Every <text> element of the chart with its position and content.
inline std::vector<svg_label> labels(const std::string &chart) {
    std::vector<svg_label> out;
    for (size_t at = chart.find("<text x=\""); at != std::string::npos; at = chart.find("<text x=\"", at + 1)) {
        svg_label l{};
        std::sscanf(chart.c_str() + at, "<text x=\"%lf\" y=\"%lf\"", &l.x, &l.y);
        size_t open = chart.find('>', at) + 1;
        l.text = chart.substr(open, chart.find("</text>", open) - open);
        out.push_back(l);
    }
    return out;
}

// The texts of the labels on one baseline.
inline std::vector<std::string> label_texts_at_y(const std::string &chart, double y) {
    std::vector<std::string> out;
    for (const svg_label &l : labels(chart)) {
        if (std::fabs(l.y - y) < 1e-9) out.push_back(l.text);
    }
    return out;
}

// How often piece occurs in text (overlaps counted).
inline size_t count(const std::string &text, const std::string &piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// frames samples of amplitude * sin(2 pi freq t) at the given rate.
inline std::vector<double> sine(uint64_t frames, double freq, double rate, double amplitude) {
    std::vector<double> x(frames);
    for (uint64_t i = 0; i < frames; ++i)
        x[i] = amplitude * std::sin(2.0 * 3.14159265358979323846 * freq * double(i) / rate);
    return x;
}

}  // namespace ts
