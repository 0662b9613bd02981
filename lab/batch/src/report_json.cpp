#include "columns.h"
#include "report_header.h"
#include "report_writers.h"

namespace quorvan::lab {

namespace {

using Json = OrderedJson;

// One JSON document written as the shapes come, laid out as Dump(document, 2)
// lays it out: the header, the shapes, the fits, then how the request ended,
// so that a stop leaves only the last shape, the fits and the ending to write.
class JsonWriter final : public ReportWriter {
public:
  explicit JsonWriter(const LabSettings& settings) : settings_(settings) {}

  std::string Start() override { return "{\n" + Members(Header(settings_)) + ",\n  \"shapes\": ["; }

  std::string Shape(const ShapeRow& row) override {
    return std::string(shapes_++ == 0 ? "" : ",") + "\n    " + Nested(ShapeObject(settings_, row), 2);
  }

  // The fits follow all shapes in the document: Finish writes them.
  std::string Series(const SeriesFit&) override { return {}; }

  std::string Finish(const ReportEnding& ending) override {
    Json fits = Json::array();
    for (const auto& record : FitRecords(settings_, ending.Fits)) {
      fits.push_back(FitObject(settings_, record));
    }
    return std::string(shapes_ == 0 ? "]" : "\n  ]") + ",\n  \"fits\": " + Nested(fits, 1) + ",\n" +
           Members(EndingFields(ending)) + "\n}\n";
  }

private:
  // A value as it is laid out `depth` levels into the document.
  static std::string Nested(const Json& value, int depth) {
    std::string text;
    for (const char c : Dump(value, 2)) {
      text += c;
      if (c == '\n') {
        text.append(static_cast<std::size_t>(2 * depth), ' ');
      }
    }
    return text;
  }

  // The lines of an object's members, without its braces.
  static std::string Members(const Json& object) {
    const std::string text = Dump(object, 2);
    return text.substr(2, text.size() - 4);
  }

  const LabSettings& settings_;
  std::int64_t shapes_ = 0; // written so far
};

} // namespace

std::unique_ptr<ReportWriter> MakeJsonWriter(const LabSettings& settings) {
  return std::make_unique<JsonWriter>(settings);
}

} // namespace quorvan::lab
