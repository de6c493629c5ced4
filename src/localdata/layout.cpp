#include "localdata/layout.h"

#include "core/path.h"

namespace corvane::localdata {

Layout NewLayout(const std::string& root) {
  using path::Join;
  Layout layout;
  layout.Root = root;
  layout.Inbox = Join({root, "Inbox"});
  layout.PatientData = Join({root, "PatientData"});
  layout.ClinicalEvents = Join({layout.PatientData, "ClinicalEvents"});
  layout.Images = Join({layout.PatientData, "Images"});
  layout.ImageStore = Join({layout.Images, "ImageStore"});
  layout.Journals = Join({layout.PatientData, "Journals"});
  layout.Records = Join({layout.PatientData, "Records"});
  layout.Reports = Join({layout.PatientData, "Reports"});
  layout.System = Join({layout.PatientData, "System"});
  layout.LocalState = Join({root, "LocalState"});
  layout.Marker = Join({layout.LocalState, "installation.json"});
  return layout;
}

std::vector<std::string> RequiredDirectories(const Layout& layout) {
  return {layout.Inbox,   layout.ClinicalEvents, layout.ImageStore, layout.Journals,
          layout.Records, layout.Reports,        layout.System,     layout.LocalState};
}

}  // namespace corvane::localdata
