#pragma once
// The file task `svg_stl`: an SVG drawing becomes the body and lid of a
// channel letter as binary STL files and a measurement sheet, in a new
// folder beside the drawing.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "corporeo/letter_bodies.hpp"
#include "corporeo/letter_options.hpp"
#include "corporeo/shapes.hpp"

namespace velko {

// medidas.txt without its byte-order mark: the size, the light, the
// measures, the notes, then the printing advice; lines end in a line feed.
std::string letter_summary_text(const CorporeoParams& params, const Bounds& bounds,
                                const std::vector<std::string>& notes);

// Makes "<stem> corpóreo" beside the drawing, or the first free
// "<stem> corpóreo (n)", and writes "<stem> - cuerpo.stl", "<stem> - tapa.stl"
// and medidas.txt into it; answers the three paths in that order.
std::expected<std::vector<std::filesystem::path>, std::string> write_letter_outputs(
    const std::filesystem::path& svg_path, const Mesh& body, const Mesh& lid, const std::string& summary);

// The whole task on one drawing and the call's options.
std::expected<std::vector<std::filesystem::path>, std::string> task_svg_stl(const std::filesystem::path& svg_path,
                                                                            const Json& options);
// The same on the drawing's bytes, which the caller read from the file it
// opened; `svg_path` names the outputs and where they go.
std::expected<std::vector<std::filesystem::path>, std::string> task_svg_stl(const std::filesystem::path& svg_path,
                                                                            std::string svg, const Json& options);

}  // namespace velko
