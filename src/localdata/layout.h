#ifndef CORVANE_LOCALDATA_LAYOUT_H_
#define CORVANE_LOCALDATA_LAYOUT_H_

#include <string>
#include <vector>

namespace corvane::localdata {

// The fixed directory tree under one data root; every path is absolute.
struct Layout {
  std::string Root;
  std::string Inbox;
  std::string PatientData;
  std::string ClinicalEvents;
  std::string Images;
  std::string ImageStore;
  std::string Journals;
  std::string Records;
  std::string Reports;
  std::string System;
  std::string LocalState;
  std::string Marker;
};

// Pure path computation; touches nothing on disk.
Layout NewLayout(const std::string& root);

// The directories every start makes sure exist, in creation order.
// PatientData and Images come into being as their parents.
std::vector<std::string> RequiredDirectories(const Layout& layout);

}  // namespace corvane::localdata

#endif  // CORVANE_LOCALDATA_LAYOUT_H_
