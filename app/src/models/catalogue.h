#pragma once
// The fixed list of models the program can download: a JSON text compiled into
// the program, read strictly and checked rule by rule every time it is needed.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace models::catalogue {

enum class ModelPurpose { transcription, repair };

// "transcription" or "repair".
std::string_view purpose_name(ModelPurpose purpose);

struct FileManifest {
  std::string filename;
  std::uint64_t bytes = 0;
  std::string sha256;
  std::string primary_url;
  std::string mirror_url;
};

struct ModelManifest {
  std::string id;
  std::string display_name;
  std::vector<std::string> languages;
  bool streaming = false;
  ModelPurpose purpose = ModelPurpose::transcription;
  std::string revision;
  std::string licence;
  std::string attribution;
  std::uint64_t total_bytes = 0;
  std::vector<FileManifest> files;
};

// Dictation mode name → id of the model that serves it.
using LanguageModes = std::map<std::string, std::string>;

struct Catalogue {
  std::vector<ModelManifest> models;
  LanguageModes language_modes;
  std::optional<std::string> repair_model;
};

// The catalogue built into the program.
std::string_view builtin_text();

// Reads the whole text; fails with "catalogue is not valid JSON: {}".
std::expected<Catalogue, std::string> read(std::string_view text);

// The models of the text, or the reading error.
std::expected<std::vector<ModelManifest>, std::string> parse(std::string_view text);

// Only the language modes of the text, or the reading error.
std::expected<LanguageModes, std::string> parse_language_modes(std::string_view text);

// The first broken rule of the model list, if any.
std::expected<void, std::string> validate(const std::vector<ModelManifest>& models);

// The first broken rule of the language modes against the model list, if any.
std::expected<void, std::string> validate_language_modes(const std::vector<ModelManifest>& models,
                                                         const LanguageModes& modes);

// The named repair model must exist and have the purpose repair; none names nothing to check.
std::expected<void, std::string> check_repair_model(const std::vector<ModelManifest>& models,
                                                    const std::optional<std::string>& repair_id);

struct Loaded {
  std::vector<ModelManifest> models;
  LanguageModes language_modes;
};

// The catalogue as the engine and the recogniser use it. A rejected catalogue is
// logged and gives empty lists. `load_all_from` is the same for a given text.
Loaded load_all();
Loaded load_all_from(std::string_view text);

// The repair model's manifest, or none; never logs.
std::optional<ModelManifest> repair_model();
std::optional<ModelManifest> repair_model_from(std::string_view text);

// Copies of the manifests named by `ids`, in their order; unknown ids are skipped.
std::vector<ModelManifest> manifests_for(const std::vector<ModelManifest>& models,
                                         const std::vector<std::string>& ids);

// The model with this id (exact comparison), if any.
const ModelManifest* find(const std::vector<ModelManifest>& models, std::string_view id);

}  // namespace models::catalogue
