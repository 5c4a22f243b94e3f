#include "console/events/ClearDown.h"

#include "console/events/GeneralProcedures.h"
#include "console/model/base/TConsoleLog.h"

#include <exception>

namespace console {

bool TClearDown::Run(TConsoleContext& ctx, const std::vector<TClearDownStep>& steps)
{
    if (running_) return false;
    running_ = true;
    struct TReset {
        bool& flag;
        ~TReset() { flag = false; }
    } reset{running_};
    GP_WriteLog(ctx, Quoted("GP_ClearDownAllListObjects"));
    for (const TClearDownStep& step : steps) {
        try {
            if (step.Run) step.Run();
        } catch (const std::exception& e) {
            GP_LogException(ctx, Quoted("GP_ClearDownAllListObjects") + "," + Quoted(step.Name) + "," +
                                     Quoted(e.what()));
        } catch (...) {
            GP_LogException(ctx, Quoted("GP_ClearDownAllListObjects") + "," + Quoted(step.Name) + "," +
                                     Quoted("unknown exception"));
        }
    }
    return true;
}

}  // namespace console
