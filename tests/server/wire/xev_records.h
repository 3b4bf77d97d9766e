#pragma once

// xev's output as records: each event's name and its lines.

#include <sstream>
#include <string>
#include <vector>

namespace wire {

// One xev record: its event name and the lines that follow it up to the next blank line.
struct XevRecord {
    std::string name;
    std::string text;
};

inline std::vector<XevRecord> XevRecords(const std::string& output)
{
    std::vector<XevRecord> records;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(" event, serial ");
        if (at != std::string::npos && !line.empty() && line[0] != ' ') {
            records.push_back({line.substr(0, at), line + "\n"});
        } else if (!records.empty()) {
            records.back().text += line + "\n";
        }
    }
    return records;
}

// The records of these names, in order.
inline std::vector<XevRecord> Only(const std::vector<XevRecord>& records, const std::vector<std::string>& names)
{
    std::vector<XevRecord> kept;
    for (const XevRecord& record : records) {
        for (const std::string& name : names) {
            if (record.name == name)
                kept.push_back(record);
        }
    }
    return kept;
}

inline bool Has(const XevRecord& record, const std::string& piece)
{
    return record.text.find(piece) != std::string::npos;
}

}  // namespace wire
