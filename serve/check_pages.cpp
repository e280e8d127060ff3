/*
 * Builds the HTML and the script of the drivers' check pages as UTF-8 bytes, from the values given
 * and without keeping any state. A page is put together from fragments such as deviceBlock() and
 * noticeBlock() and then goes through page(), which adds the head and the styles. Plain text
 * becomes HTML through e() where it enters a fragment, while finished fragments are passed on as
 * they are. The field names in the forms are those CheckService reads back, and script() works on
 * the form with the id checks.
 */
#include "check_pages.h"

namespace checkPages {

namespace {

QString e(const QString &text)
{
    return text.toHtmlEscaped();
}

// The title is plain text and is escaped here, but the body goes in as it stands, so callers must
// have escaped every value in it. Both are given to one arg() call: it replaces in a single pass,
// so a %1 inside a driver's note or a device's name is not taken for a placeholder. A percent sign
// followed by a digit in the styles would be taken for one.
QByteArray page(const QString &title, const QString &body)
{
    return QStringLiteral(
               "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
               "<title>%1</title><style>"
               "body{font-family:sans-serif;margin:0;padding:12px;font-size:17px;line-height:1.4;color:#222}"
               "h1{font-size:20px;margin:0 0 8px}dl{margin:0 0 12px}dt{color:#666;font-size:14px}dd{margin:0 0 6px}"
               ".stop{background:#c00;color:#fff;padding:10px;margin:10px 0;font-weight:bold}"
               ".notice{border:2px solid #c00;color:#c00;padding:8px;margin:10px 0}"
               ".ok{border:2px solid #080;color:#080;padding:8px;margin:10px 0}"
               "label{display:block;margin:6px 0}input[type=text],input[type=password],textarea{width:100%;box-sizing:border-box;"
               "font-size:17px;padding:8px}fieldset{margin:8px 0;padding:8px;border:1px solid #bbb}"
               "legend{font-weight:bold}.stops{color:#c00;font-size:14px}"
               "button{width:100%;font-size:19px;padding:12px;margin-top:12px}"
               "</style></head><body>%2</body></html>")
        .arg(e(title), body)
        .toUtf8();
}

QString deviceBlock(const dailyChecks::DevicePage &device)
{
    QString html = QStringLiteral("<h1>%1</h1><dl>").arg(e(device.plate.isEmpty() ? device.registrationCode : device.plate));
    // Only the value is escaped; the label goes in as HTML and has to be a literal.
    const auto row = [&](const QString &label, const QString &value) {
        html += QStringLiteral("<dt>%1</dt><dd>%2</dd>").arg(label, e(value));
    };
    row(QStringLiteral("车辆牌照"), device.plate);
    row(QStringLiteral("设备注册代码"), device.registrationCode);
    row(QStringLiteral("使用单位"), device.unit);
    row(QStringLiteral("使用状态"), device.useStatus);
    row(QStringLiteral("检验状态"), device.inspection.text);
    html += QStringLiteral("</dl>");
    // Without stop reasons the red block is left out altogether, so its presence alone says that
    // the vehicle must not be used.
    if (!device.stopReasons.isEmpty()) {
        html += QStringLiteral("<div class=\"stop\" id=\"stop\">禁止使用");
        for (const QString &reason : device.stopReasons)
            html += QStringLiteral("<br>") + e(reason);
        html += QStringLiteral("</div>");
    }
    return html;
}

QString noticeBlock(const QString &notice)
{
    // An empty notice gives no markup, so callers can add the block without asking first.
    return notice.isEmpty() ? QString() : QStringLiteral("<div class=\"notice\" id=\"notice\">%1</div>").arg(e(notice));
}

} // namespace

QByteArray invalidLabel()
{
    return page(QStringLiteral("标签无效"),
                QStringLiteral("<h1>标签无效</h1><p>此标签不是本单位车辆的有效标签，或已重新生成。请联系安全管理人员。</p>"));
}

QByteArray message(const QString &title, const QString &text)
{
    return page(title, QStringLiteral("<h1>%1</h1>%2").arg(e(title), noticeBlock(text)));
}

// The certificate number comes back in its field after a failed attempt, so that only the PIN is
// typed again; the PIN itself is never written into the page. The maxlength of 64 agrees with the
// cut CheckService::signIn() makes, which holds for requests that ignore the form.
QByteArray signIn(const dailyChecks::DevicePage &device, const QString &formAction, const QString &csrf,
                  const QString &certificate, const QString &notice)
{
    return page(QStringLiteral("点检登录"),
                deviceBlock(device) + noticeBlock(notice)
                    + QStringLiteral("<form method=\"post\" action=\"%1\" autocomplete=\"off\">"
                                     "<input type=\"hidden\" name=\"csrf\" value=\"%2\">"
                                     "<label>作业人员证编号<input type=\"text\" name=\"certificate\" id=\"certificate\" "
                                     "maxlength=\"64\" value=\"%3\" required></label>"
                                     "<label>点检密码<input type=\"password\" name=\"pin\" id=\"pin\" inputmode=\"numeric\" "
                                     "maxlength=\"12\" required></label>"
                                     "<button type=\"submit\" id=\"signin\">登录</button></form>")
                          .arg(e(formAction), e(csrf), e(certificate)));
}

// The 1900 KiB are divided by the number of photos: four get 486400 bytes each, and a file within
// its share stays as it is. A larger one is drawn with its longer side at most 1600 pixels, then
// tried at quality 0.85, 0.7, 0.55 and 0.4 before the scale drops to 0.7 of itself and quality
// starts over. A picture the browser cannot decode is sent unchanged. The prototype's submit()
// raises no new submit event, so this handler is not entered again. The pieces join into one line:
// a // comment inside would swallow the rest.
QByteArray script()
{
    // A phone's camera takes photos larger than a request may be: they are
    // made smaller on the phone, all of them together within the bound. The
    // form's button "submit" hides the form's own submit(): the prototype's is called.
    return QByteArrayLiteral(
        "document.addEventListener('DOMContentLoaded',function(){"
        "var form=document.getElementById('checks');if(!form)return;var busy=false;"
        "function shrink(file,budget){return new Promise(function(done){"
        "if(file.size<=budget){done(file);return;}"
        "var image=new Image();image.onload=function(){URL.revokeObjectURL(image.src);"
        "var canvas=document.createElement('canvas');"
        "(function attempt(scale,quality){"
        "canvas.width=Math.max(1,Math.round(image.width*scale));canvas.height=Math.max(1,Math.round(image.height*scale));"
        "canvas.getContext('2d').drawImage(image,0,0,canvas.width,canvas.height);"
        "canvas.toBlob(function(blob){"
        "if(blob.size>budget&&canvas.width>100){"
        "if(quality>0.5)attempt(scale,quality-0.15);else attempt(scale*0.7,0.85);return;}"
        "done(new File([blob],'photo.jpg',{type:'image/jpeg'}));},'image/jpeg',quality);"
        "})(Math.min(1,1600/Math.max(image.width,image.height)),0.85);};"
        "image.onerror=function(){done(file);};image.src=URL.createObjectURL(file);});}"
        "form.addEventListener('submit',function(event){if(busy)return;"
        "var inputs=Array.prototype.filter.call(form.querySelectorAll('input[type=file]'),function(i){return i.files.length>0;});"
        "if(inputs.length===0)return;event.preventDefault();busy=true;"
        "var budget=Math.floor(1900*1024/inputs.length);"
        "Promise.all(inputs.map(function(input){return shrink(input.files[0],budget).then(function(small){"
        "var files=new DataTransfer();files.items.add(small);input.files=files.files;});}))"
        ".then(function(){HTMLFormElement.prototype.submit.call(form);});});});");
}

// Each item's fields carry its position: for position 3 they are r3 for the result, n3 for the
// note and p3 for the photo. CheckService::recordCheck() builds the same names and compares the
// result with the same two words, so both sides have to change together. The form is multipart
// because a URL-encoded one would send only the photos' names. The script comes by address, since
// the server's Content-Security-Policy lets no inline script run.
QByteArray checklist(const dailyChecks::DevicePage &device, const QString &driverName, const QString &formAction,
                     const QString &csrf, const std::vector<dailyChecks::ChecklistItem> &items, const QString &notice)
{
    QString form = QStringLiteral("<form method=\"post\" action=\"%1\" enctype=\"multipart/form-data\" id=\"checks\">"
                                  "<input type=\"hidden\" name=\"csrf\" value=\"%2\">")
                       .arg(e(formAction), e(csrf));
    for (const dailyChecks::ChecklistItem &item : items) {
        const QString n = QString::number(item.position);
        form += QStringLiteral("<fieldset><legend>%1%2</legend>"
                               "<label><input type=\"radio\" name=\"r%3\" value=\"正常\" id=\"ok%3\" required> 正常</label>"
                               "<label><input type=\"radio\" name=\"r%3\" value=\"异常\" id=\"bad%3\"> 异常</label>"
                               "<label>说明<input type=\"text\" name=\"n%3\" id=\"note%3\" maxlength=\"1000\"></label>"
                               "<label>照片<input type=\"file\" name=\"p%3\" id=\"photo%3\" accept=\"image/jpeg,image/png\" "
                               "capture=\"environment\"></label></fieldset>")
                    .arg(e(item.item), item.stops ? QStringLiteral(" <span class=\"stops\">停用项</span>") : QString(), n);
    }
    form += QStringLiteral("<button type=\"submit\" id=\"submit\">提交</button></form>");
    return page(QStringLiteral("日常检查"), QStringLiteral("<script src=\"/check.js\"></script>") + deviceBlock(device)
                                             + QStringLiteral("<p>点检人：%1</p>").arg(e(driverName)) + noticeBlock(notice) + form);
}

// The defects are mentioned only when there are some. The text needs no further escaping: the time
// has had it, and the count is a number.
QByteArray stored(const dailyChecks::DevicePage &device, const QString &driverName, const QString &time, int abnormal)
{
    QString text = QStringLiteral("已提交，时间 %1").arg(e(time));
    if (abnormal > 0)
        text += QStringLiteral("；%1 项异常已登记为缺陷").arg(abnormal);
    return page(QStringLiteral("已提交"), deviceBlock(device) + QStringLiteral("<p>点检人：%1</p>").arg(e(driverName))
                                           + QStringLiteral("<div class=\"ok\" id=\"stored\">%1</div>").arg(text));
}

} // namespace checkPages
