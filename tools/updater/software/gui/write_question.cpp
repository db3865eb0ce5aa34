/*
 * Builds the question about quitting during a write and reads its answer. The two functions are
 * tied together by the object name of the accepting button, so that name must be the same in both.
 */
#include "gui/write_question.h"

#include <QMessageBox>
#include <QPushButton>

QMessageBox* make_write_question(QWidget* parent) {
    auto* box = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Writing firmware"),
        QStringLiteral("Firmware is being written to the unit. Quitting now would leave the "
                       "unit without working firmware until it is upgraded again."),
        QMessageBox::NoButton, parent);
    box->setInformativeText(
        QStringLiteral("Writing goes on whatever you choose. The tool can end by itself as soon "
                       "as writing and its check are done."));
    QPushButton* keep = box->addButton(QStringLiteral("&Keep writing"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("keep_writing"));
    QPushButton* quit = box->addButton(QStringLiteral("Quit when &done"), QMessageBox::AcceptRole);
    quit->setObjectName(QStringLiteral("quit_when_done"));
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    box->setWindowModality(Qt::WindowModal);
    // The box deletes itself once closed, so its answer must be read while the closing is handled,
    // not through a pointer kept for later.
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

bool is_quit_when_done_answer(QMessageBox* question) {
    // The clicked button is null until the question is answered, and that counts as no.
    return question->clickedButton() &&
           question->clickedButton()->objectName() == QLatin1String("quit_when_done");
}
