#pragma once

#include "calibration/ReadBack.h"

namespace testing_support {

// A report saver that writes nothing anywhere, for showing the window where its reports
// are beside the point.
class NoReports final : public calibration::ReportSaver {
 public:
  calibration::SaveResult Save(const calibration::LogLines&) override { return {}; }
};

}  // namespace testing_support
