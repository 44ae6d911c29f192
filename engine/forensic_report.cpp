#include "engine/forensic_report.h"

#include <libxml/xmlwriter.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "engine/new_file.h"
#include "engine/utf8_path.h"

namespace salvik {
namespace {

constexpr const char* DFXML_NAMESPACE =
    "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML";
constexpr const char* SALVIK_NAMESPACE = "urn:salvik:report";
constexpr std::string_view CLOSING = "</dfxml>\n";

const xmlChar* x(const char* text) {
  return reinterpret_cast<const xmlChar*>(text);
}

// Elements written into memory with libxml2, which escapes every name and
// value it is given (a file name is the source's, not ours).
class XmlText {
 public:
  XmlText() : buffer_(xmlBufferCreate()) {
    writer_ = xmlNewTextWriterMemory(buffer_, 0);
    xmlTextWriterSetIndent(writer_, 1);
    xmlTextWriterSetIndentString(writer_, x("  "));
  }
  ~XmlText() {
    if (writer_) xmlFreeTextWriter(writer_);
    xmlBufferFree(buffer_);
  }
  XmlText(const XmlText&) = delete;
  XmlText& operator=(const XmlText&) = delete;

  void open(const char* name) { xmlTextWriterStartElement(writer_, x(name)); }
  void close() { xmlTextWriterEndElement(writer_); }
  void attribute(const char* name, const std::string& value) {
    xmlTextWriterWriteAttribute(writer_, x(name), x(value.c_str()));
  }
  void element(const char* name, const std::string& value) {
    xmlTextWriterWriteElement(writer_, x(name), x(value.c_str()));
  }
  void element(const char* name, const char* attribute_name,
               const std::string& attribute_value, const std::string& value) {
    open(name);
    attribute(attribute_name, attribute_value);
    xmlTextWriterWriteString(writer_, x(value.c_str()));
    close();
  }
  // The text so far, indented by `depth` levels.
  std::string text(int depth) {
    xmlTextWriterFlush(writer_);
    std::string body(reinterpret_cast<const char*>(xmlBufferContent(buffer_)),
                     static_cast<size_t>(xmlBufferLength(buffer_)));
    const std::string indent(2 * static_cast<size_t>(depth), ' ');
    std::string out;
    size_t from = 0;
    while (from < body.size()) {
      size_t end = body.find('\n', from);
      if (end == std::string::npos) end = body.size();
      if (end > from) out += indent + body.substr(from, end - from) + "\n";
      from = end + 1;
    }
    return out;
  }

 private:
  xmlBufferPtr buffer_;
  xmlTextWriterPtr writer_ = nullptr;
};

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

std::string utc_time_text(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &t);
#else
  gmtime_r(&t, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string fileobject_xml(const ReportedFile& file) {
  XmlText xml;
  xml.open("fileobject");
  xml.element("filename", file.filename);
  xml.element("filesize", std::to_string(file.size));
  xml.open("byte_runs");
  uint64_t file_offset = 0;
  for (const ByteRun& run : file.runs) {
    xml.open("byte_run");
    xml.attribute("offset", std::to_string(file_offset));
    xml.attribute("img_offset", std::to_string(run.img_offset));
    xml.attribute("len", std::to_string(run.length));
    xml.close();
    file_offset += run.length;
  }
  xml.close();
  xml.element("hashdigest", "type", "sha256", file.digests.sha256);
  xml.element("hashdigest", "type", "md5", file.digests.md5);
  xml.element("salvik:verdict", std::string(status_folder(file.status)));
  xml.close();
  return xml.text(1);
}

Result<std::unique_ptr<ForensicReport>> ForensicReport::create(
    const std::filesystem::path& folder, const ReportedSource& source,
    std::string_view program_version) {
  // An earlier run's report in the same folder is kept, as its files are.
  std::string name;
  for (int n = 1;; ++n) {
    name = n == 1 ? std::string(NAME) : "report-" + std::to_string(n) + ".xml";
    NewFile file;
    Status created = file.create(folder / utf8_path(name));
    if (created.ok()) {
      // The empty file only holds the name: the stream below opens it
      // again, and a failure shows there.
      static_cast<void>(file.close());
      break;
    }
    if (!created.is_name_taken()) return created;
    if (n == 1000) return Status::failed("no report name is free");
  }
  std::fstream stream(folder / utf8_path(name),
                      std::ios::in | std::ios::out | std::ios::binary);
  if (!stream) return Status::failed(std::strerror(errno));
  std::unique_ptr<ForensicReport> report(
      new ForensicReport(name, std::move(stream)));

  XmlText xml;
  xml.open("metadata");
  xml.element("dc:type", "Carve Report");
  xml.close();
  xml.open("creator");
  xml.attribute("version", "1.0");
  xml.element("program", "salvik");
  xml.element("version", std::string(program_version));
  xml.open("execution_environment");
  xml.element("start_time", utc_time_text(now_seconds()));
  xml.close();
  xml.close();
  xml.open("source");
  xml.element("image_filename", source.name);
  if (source.size) xml.element("image_size", std::to_string(*source.size));
  xml.close();
  const std::string head =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
      "<dfxml xmlns=\"" + DFXML_NAMESPACE +
      "\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:salvik=\"" +
      SALVIK_NAMESPACE + "\" version=\"1.1\">\n" + xml.text(1);
  Status written = report->append(head);
  if (!written.ok()) return written;
  return report;
}

ForensicReport::ForensicReport(std::string name, std::fstream file)
    : name_(std::move(name)), file_(std::move(file)) {}

Status ForensicReport::add(const ReportedFile& file) {
  return append(fileobject_xml(file));
}

Status ForensicReport::finish(std::string_view outcome) {
  XmlText xml;
  xml.open("salvik:run");
  xml.element("salvik:end_time", utc_time_text(now_seconds()));
  xml.element("salvik:outcome", std::string(outcome));
  xml.close();
  return append(xml.text(1));
}

Status ForensicReport::append(const std::string& text) {
  file_.seekp(tail_);
  file_.write(text.data(), static_cast<std::streamsize>(text.size()));
  tail_ += static_cast<std::streamoff>(text.size());
  file_.write(CLOSING.data(), static_cast<std::streamsize>(CLOSING.size()));
  file_.flush();
  if (!file_) return Status::failed(std::strerror(errno));
  return Status::success();
}

}  // namespace salvik
