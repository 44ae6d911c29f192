#include "engine/piece_filer.h"

namespace salvik {

PieceFiler::PieceFiler(PieceWriter& writer, LogCallback log, bool reassemble,
                       bool seekable, std::string source_name)
    : writer_(writer),
      log_(std::move(log)),
      reassemble_(reassemble),
      seekable_(seekable),
      source_name_(std::move(source_name)) {}

void PieceFiler::file(const FoundPiece& p, ByteView data, HeldBytes* held,
                      const Digests* digests) {
  const uint64_t end = p.at + p.length;
  const CarveStatus status = p.verdict;
  // The last piece of the kind filed corrupted, while its start is in the
  // buffer: the search went on inside it, and what fails there too is not
  // written again (its bytes are on the output drive already).
  Span& failed = failed_[kind_index(*p.kind)];
  const bool inside = failed.end > failed.begin &&
                      failed.begin >= p.buffer_start && p.at >= failed.begin &&
                      end <= failed.end;
  if (status == CarveStatus::corrupted && !inside) failed = {p.at, end};
  map_.file_begins(p.at);
  if (status == CarveStatus::valid) map_.hold(p.at, end);
  if (status == CarveStatus::corrupted && p.readable &&
      may_reassemble(*p.kind)) {
    held_back_.push_back(
        {p.kind, p.ext, p.at, p.length, writer_.hold(data, held)});
    return;
  }
  if (status == CarveStatus::corrupted && inside) return;
  writer_.file(*p.kind, p.ext, status, data, p.at, held, {}, digests);
}

void PieceFiler::file_held_back_as_carved() {
  for (const HeldBackPiece& p : held_back_) {
    try {
      writer_.file_held(p.file, *p.kind, p.ext, p.length, p.offset);
    } catch (const WriteError&) {
    }
  }
  held_back_.clear();
}

// A corrupted piece of a kind that can be put back together waits for the
// pass after the main one, which reads the source again by offset.
bool PieceFiler::may_reassemble(const Kind& kind) {
  if (!kind.reassemble || !reassemble_) return false;
  if (seekable_) return true;
  if (!told_unseekable_)
    log_(LogEvent::note("Fragmented files are not put back together: " +
                        source_name_ + " cannot seek"));
  told_unseekable_ = true;
  return false;
}

}  // namespace salvik
